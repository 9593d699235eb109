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

struct list_lines;

// Checks the list (standard input when list_name is null) and writes on
// standard error what one `hashpin -c` writes; returns its status, or 2 when
// a part failed. With lines, gives back the list's lines as it read them
// (when it could open the list).
int check_list_in_parts(const settings& how, const char* list_name, list_lines* lines = nullptr);

// Checks the list and then names, after the report, every regular file under
// the folders that the list does not hold; returns the check's status, with
// new files making 0 or 3 into 1.
int audit_list(const settings& how, const char* list_name, int root_count, char* const roots[]);

// Brings the list up to date with the folders, reading only the files that
// may have changed; returns 0, or 2 when a file could not be listed or read
// or a step failed.
int update_list(const settings& how, const char* list_name, int root_count, char* const roots[]);

// Compares two lists, reading no file: what was added, removed, changed or
// moved, on standard output; 0 the same, 1 different, 2 a list not read.
int compare_lists(const char* old_list, const char* new_list);

} // namespace tree
