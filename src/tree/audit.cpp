// An audit: the check of a list, exactly as -c makes it, and then every
// regular file under the folders that the list does not hold, found by the
// same walk as writing, one message each in the order of their names.
#include <algorithm>
#include <cerrno>

#include "checklist/checklist.h"
#include "checklist/report.h"
#include "front/generate.h"
#include "tree/lists.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/state.h"
#include "tree/walk.h"

namespace tree {

int audit_list(const settings& how, const char* list_name, int root_count, char* const roots[]) {
    // The walk first, so that what it cannot read is said before the report.
    name_store names;
    growing<found_file> found;
    const bool whole = walk_sorted(root_count, roots, names, found);
    const list_state state(list_name);
    leave_out_own_files(state, list_name, names, found);

    list_lines lines;
    int status = check_list_in_parts(how, list_name, &lines);
    // A list that could not be opened holds nothing that can be told.
    if (!lines.opened) return status;

    // The names the list holds, entries and names too long to check alike.
    growing<std::string_view> held;
    for (const list_item& item : lines.items) {
        if (item.role != line_role::unrecognized) held.push(lines.names.view(item.text));
    }
    std::sort(held.begin(), held.end());

    const report_printer out;
    bool new_files = false;
    bool refused = false;
    for (const found_file& f : found) {
        const std::string_view name = names.view(f.name);
        if (std::binary_search(held.begin(), held.end(), name)) continue;
        const char* text = names.c_str(f.name);
        if (!list_can_hold(name)) {
            // A name a list cannot hold: said as writing says it.
            report_cannot_list(out, "hashpin", text);
            refused = true;
        } else if (name.size() > longest_entry_name) {
            // A name a list holds but a check cannot check: said as checking says it.
            report_name_too_long(out, "hashpin", text);
            refused = true;
        } else {
            report_printer::print("%s: not in the list: %s\n", own_name, text);
            new_files = true;
        }
    }
    if (!whole || refused) return 2;
    if (new_files && (status == 0 || status == 3)) status = 1;
    return status;
}

} // namespace tree
