/*
 * Reads a digest list line by line, has each line classified, and keeps those of interest with
 * their digest and text. Texts are copied into the name store, because the line buffer is
 * overwritten by the next read. Lines of other kinds leave no item.
 */
#include "tree/lists.h"

#include "checklist/checklist.h"
#include "platform/input.h"

namespace tree {

bool read_list(const char* name, list_lines& lines) {
    platform::input_stream* list =
        name != nullptr ? platform::open_input(name, platform::open_mode::text) : platform::standard_input();
    if (list == nullptr) return false;
    lines.opened = true;
    char line[1024];
    for (;;) {
        const std::size_t length = platform::read_line(line, sizeof line, list);
        // A length of 0 ends the loop both at the end of the list and on a failed read;
        // input_error() below tells the two apart.
        if (length == 0) break;
        list_item item{};
        item.line_feed = line[length - 1] == '\n';
        const char* entry_name = nullptr;
        switch (classify_list_line(line, length, item.digest, entry_name)) {
        case list_line::text_entry:
        case list_line::binary_entry:
            item.role = line_role::entry;
            break;
        case list_line::name_too_long:
            item.role = line_role::name_too_long;
            break;
        case list_line::unrecognized:
            item.role = line_role::unrecognized;
            item.text = lines.names.add(line);
            lines.items.push(item);
            continue;
        default:
            continue;
        }
        // The digest's 32 hex digits take positions 0 to 31 and a space follows, so the mode
        // marker stands at 33.
        item.marker = line[33];
        item.text = lines.names.add(entry_name);
        lines.items.push(item);
        if (item.role == line_role::entry) lines.entries.push(static_cast<std::uint32_t>(lines.items.size() - 1));
    }
    lines.failed = platform::input_error(list);
    if (name != nullptr) platform::close_input(list);
    return true;
}

} // namespace tree
