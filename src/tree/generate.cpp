// Writing the list of a tree: the walk, the names sorted bytewise, their
// digests by parts (digests.h); then every name's outcome, in order, as one
// hashpin over all of them would have written it: its line on standard
// output as the part wrote it, or its message on standard error.
#include <algorithm>
#include <cstdint>

#include "tree/digests.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/session.h"
#include "tree/system.h"
#include "tree/walk.h"

namespace tree {

namespace {

// Puts the files in the order of their names. The walk hands them over a
// folder at a time, each folder's files in order, so they come as runs that
// are in order already: the runs are put in the order of their first names
// and merged, two by two, where one does not simply follow another (only a
// folder's files and those of a folder below it can interleave). Any order
// comes out right, only more slowly. The merging moves the files' numbers,
// four bytes each; the files are moved once, to their places, at the end.
void sort_by_name(const name_store& names, growing<found_file>& files) {
    auto before = [&names, &files](std::uint32_t a, std::uint32_t b) {
        return names.view(files[a].name) < names.view(files[b].name);
    };
    struct run {
        std::uint32_t begin;
        std::uint32_t end;
    };
    if (files.size() > UINT32_MAX) {
        std::sort(files.begin(), files.end(), [&names](const found_file& a, const found_file& b) {
            return names.view(a.name) < names.view(b.name);
        });
        return;
    }
    const auto count = static_cast<std::uint32_t>(files.size());
    growing<run> runs;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (n == 0 || before(n, n - 1)) {
            runs.push({n, n + 1});
        } else {
            runs.back().end = n + 1;
        }
    }
    if (runs.size() <= 1) return;
    std::sort(runs.begin(), runs.end(), [&](const run& a, const run& b) { return before(a.begin, b.begin); });
    growing<std::uint32_t> from; // the files' numbers, in the order being made
    from.reserve(count);
    growing<run> joined; // runs in from, each joined to the one before where it follows it
    for (const run& r : runs) {
        const auto at = static_cast<std::uint32_t>(from.size());
        for (std::uint32_t n = r.begin; n < r.end; ++n) from.push(n);
        if (!joined.empty() && !before(from[at], from[at - 1])) {
            joined.back().end = r.end - r.begin + at;
        } else {
            joined.push({at, r.end - r.begin + at});
        }
    }
    growing<std::uint32_t> to;
    to.resize(count);
    while (joined.size() > 1) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < joined.size(); k += 2) {
            const run a = joined[k];
            if (k + 1 == joined.size()) {
                std::copy(from.data() + a.begin, from.data() + a.end, to.data() + a.begin);
                joined[kept++] = a;
                continue;
            }
            const run b = joined[k + 1];
            std::merge(from.data() + a.begin, from.data() + a.end, from.data() + b.begin, from.data() + b.end,
                       to.data() + a.begin, before);
            joined[kept++] = {a.begin, b.end};
        }
        joined.resize(kept);
        std::swap(from, to);
    }
    // Each file to its place: place n takes file from[n]; round each cycle
    // of places once, marking the places filled.
    for (std::uint32_t n = 0; n < count; ++n) {
        if (from[n] == n) continue;
        const found_file first = files[n];
        std::uint32_t place = n;
        while (from[place] != n) {
            const std::uint32_t next = from[place];
            files[place] = files[next];
            from[place] = place;
            place = next;
        }
        files[place] = first;
        from[place] = place;
    }
}

} // namespace

bool walk_sorted(int root_count, char* const roots[], name_store& names, growing<found_file>& files) {
    bool whole = walk_roots(root_count, roots, names, files);
    sort_by_name(names, files);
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
