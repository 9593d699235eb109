// Writing the list of a tree: the walk, the names sorted bytewise, their
// digests by parts (digests.h); then every name's outcome, in order, as one
// hashpin over all of them would have written it: its line on standard
// output as the part wrote it, or its message on standard error.
#include <algorithm>

#include "tree/digests.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/session.h"
#include "tree/system.h"
#include "tree/walk.h"

namespace tree {

bool walk_sorted(int root_count, char* const roots[], name_store& names, growing<found_file>& files) {
    bool whole = walk_roots(root_count, roots, names, files);
    std::sort(files.begin(), files.end(),
              [&names](const found_file& a, const found_file& b) { return names.view(a.name) < names.view(b.name); });
    // A name that no command line can carry (deeper than a path can be
    // opened by name anyway) is said here, not given to a part.
    std::size_t kept = 0;
    for (const found_file& f : files) {
        if (f.name.length > sys::longest_argument()) {
            say("can't give %s to hashpin: the name is longer than a command line takes", names.c_str(f.name));
            whole = false;
            continue;
        }
        files[kept++] = f;
    }
    files.resize(kept);
    return whole;
}

int write_list_of_tree(const settings& how, int root_count, char* const roots[]) {
    name_store names;
    growing<file_to_digest> files;
    bool walked = false;
    {
        // (The files' stamps are not needed past here.)
        growing<found_file> found;
        walked = walk_sorted(root_count, roots, names, found);
        files.reserve(found.size());
        for (const found_file& f : found) files.push({f.name, f.size});
    }
    file_digests digests(how, names, files);
    digests.run();
    bool every_line = true;
    const char marker = how.binary ? '*' : ' ';
    bytes line;
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (digests.report(n)) {
            line.clear();
            add_list_line(line, digests.digest(n), marker, names.view(files[n].name));
            write_list(line.view());
        } else {
            every_line = false;
        }
    }
    return walked && every_line && !digests.parts_failed() ? 0 : 2;
}

} // namespace tree
