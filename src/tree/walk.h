// The walk over the folders of a tree: every regular file under them.
#pragma once

#include <cstdint>

#include "tree/memory.h"
#include "tree/system.h"

namespace tree {

struct found_file {
    text_ref name;      // in the walk's name store
    std::uint64_t size; // its size when the walk saw it (0 when it could not be told)
    sys::file_stamps stamps;
};

// Adds every regular file under each root to files (in no particular order,
// though the files of one folder tend to come together and in order),
// named as `find ROOT -type f` names it: root as it was typed, then the path
// below it, with a separator between them unless root ends in one. Symbolic
// links are not followed, a root's own neither (unless a separator after it
// asks for the folder it leads to); a root is listed when it is a regular
// file. Every folder or name that cannot be read is reported, in the order
// of the roots and, within a folder, of its entries, then its subfolders in
// turn; the walk goes on without it. False when any was.
bool walk_roots(int root_count, char* const roots[], name_store& names, growing<found_file>& files);

// Every regular file under the roots, walked in turn and sorted bytewise by
// name, as writing a list names them; a name too long for a command line is
// said and left out. False when anything could not be walked or was left out.
bool walk_sorted(int root_count, char* const roots[], name_store& names, growing<found_file>& files);

} // namespace tree
