// The two things hashpin-tree does: write the list of the files under some
// folders, and check a list, each with many hashpins at once.
#pragma once

#include <cstddef>

namespace tree {

struct settings {
    bool binary = false;               // -b
    bool verbose = false;              // -v
    std::size_t parts = 1;             // -j, or the default
    const char* logins = nullptr;      // -S: GNU parallel's --sshlogin
    const char* hashpin = nullptr;     // the hashpin that runs here: its path
    const char* remote = nullptr;      // the hashpin that runs over ssh: a word for the remote shell
    const char* remote_name = nullptr; // and the name it is given there, which begins its messages
    const char* parallel = nullptr;    // with -S: GNU parallel's path
};

// Writes the list one hashpin writes for every regular file under the
// folders, and returns its status (0, or 2 when something could not be
// listed or read, or a part failed).
int write_list_of_tree(const settings& how, int root_count, char* const roots[]);

// Checks the list (standard input when list_name is null) and writes on
// standard error what one `hashpin -c` writes; returns its status, or 2 when
// a part failed.
int check_list_in_parts(const settings& how, const char* list_name);

} // namespace tree
