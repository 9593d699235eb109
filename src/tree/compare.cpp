// Two lists compared, reading no file: each read by hashpin's own reader, and
// on standard output, in the order of the names, what was added, removed,
// changed (another digest or another mode marker) or moved (an entry that
// left one name and appeared under another, with its digest and marker).
#include <algorithm>
#include <cerrno>

#include "tree/lists.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/session.h"

namespace tree {

namespace {

// One name of a list, with the last entry of that name.
struct named_entry {
    std::string_view name;
    const list_item* item;
    std::size_t order;
    bool paired = false; // part of a move
};

bool same_entry(const list_item& a, const list_item& b) { return a.digest == b.digest && a.marker == b.marker; }

// The entries of a list by name, the last of each name counting; says what
// hashpin's reader would report, and the names listed more than once.
bool entries_of(const char* list_name, list_lines& lines, growing<named_entry>& entries) {
    if (!read_list(list_name, lines)) {
        report_open_failure(list_name, errno);
        return false;
    }
    if (lines.failed) {
        say("error reading %s", list_name);
        return false;
    }
    for (std::size_t n = 0; n < lines.items.size(); ++n) {
        const list_item& item = lines.items[n];
        if (item.role == line_role::unrecognized) {
            // The line without its line feed: the message ends the line.
            std::string_view line = lines.names.view(item.text);
            if (!line.empty() && line.back() == '\n') line = slice(line, 0, line.size() - 1);
            bytes text;
            text.add(line);
            say("%s: not an entry, as hashpin reads it: %s", list_name, text.c_str());
            continue;
        }
        entries.push({lines.names.view(item.text), &item, n});
    }
    std::sort(entries.begin(), entries.end(), [](const named_entry& a, const named_entry& b) {
        return a.name != b.name ? a.name < b.name : a.order < b.order;
    });
    std::size_t kept = 0;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        std::size_t times = 1;
        while (n + 1 < entries.size() && entries[n + 1].name == entries[n].name) {
            ++n;
            ++times;
        }
        if (times > 1) {
            bytes name;
            name.add(entries[n].name);
            say("%s: %s is listed %zu times; its last line counts", list_name, name.c_str(), times);
        }
        entries[kept++] = entries[n];
    }
    entries.resize(kept);
    return true;
}

void write_line(const char* kind, std::string_view name) {
    write_list(kind);
    write_list(" ");
    write_list(name);
    write_list("\r\n");
}

} // namespace

int compare_lists(const char* old_list, const char* new_list) {
    list_lines old_lines;
    list_lines new_lines;
    growing<named_entry> before;
    growing<named_entry> after;
    if (!entries_of(old_list, old_lines, before) || !entries_of(new_list, new_lines, after)) return 2;

    // The names only one list holds.
    growing<named_entry*> gone;
    growing<named_entry*> come;
    for (named_entry& e : before) {
        if (!std::binary_search(after.begin(), after.end(), e,
                                [](const named_entry& a, const named_entry& b) { return a.name < b.name; })) {
            gone.push(&e);
        }
    }
    for (named_entry& e : after) {
        if (!std::binary_search(before.begin(), before.end(), e,
                                [](const named_entry& a, const named_entry& b) { return a.name < b.name; })) {
            come.push(&e);
        }
    }
    // Moves: a name gone and a name come with the same digest and marker.
    // Where several share them, they pair in the order of their names.
    auto by_entry = [](const named_entry* a, const named_entry* b) {
        if (a->item->digest != b->item->digest) return a->item->digest < b->item->digest;
        if (a->item->marker != b->item->marker) return a->item->marker < b->item->marker;
        return a->name < b->name;
    };
    std::sort(gone.begin(), gone.end(), by_entry);
    std::sort(come.begin(), come.end(), by_entry);
    growing<named_entry*> move_to; // for each name of before, by its order there: where it went, or null
    move_to.resize(old_lines.items.size());
    for (std::size_t g = 0, c = 0; g < gone.size() && c < come.size();) {
        if (same_entry(*gone[g]->item, *come[c]->item)) {
            gone[g]->paired = come[c]->paired = true;
            move_to[gone[g]->order] = come[c];
            ++g;
            ++c;
        } else if (by_entry(gone[g], come[c])) {
            ++g;
        } else {
            ++c;
        }
    }

    // One pass over both, in the order of the names.
    bool differ = false;
    std::size_t b = 0;
    std::size_t a = 0;
    while (b < before.size() || a < after.size()) {
        if (a == after.size() || (b < before.size() && before[b].name < after[a].name)) {
            const named_entry& e = before[b++];
            if (e.paired) {
                write_line("moved", e.name);
                write_line("to", move_to[e.order]->name);
            } else {
                write_line("removed", e.name);
            }
            differ = true;
        } else if (b == before.size() || after[a].name < before[b].name) {
            const named_entry& e = after[a++];
            if (!e.paired) write_line("added", e.name);
            differ = true;
        } else {
            if (!same_entry(*before[b].item, *after[a].item)) {
                write_line("changed", after[a].name);
                differ = true;
            }
            ++a;
            ++b;
        }
    }
    return differ ? 1 : 0;
}

} // namespace tree
