// Digest lists: the reader of their lines and the check run over them.
#pragma once

#include "digest/md5.h"

namespace platform {
struct input_stream;
}

// 0 to 15 for the characters 0-9 and a-f; -1 for anything else, A-F included.
int hex_value(int c);

// What read_list_line found. Told as the reader's small integer results, the
// four kinds are -1 (end), 0 (skip, and name_too_long too: a line that is
// not checked), 1 (text_entry) and 2 (binary_entry); name_too_long is kept
// apart so that the check run can make the status 2 for an entry it cannot check.
enum class list_line {
    end,           // -1: the end of the list: nothing more could be read
    skip,          // 0: not an entry (a line with a bad mode marker has been reported)
    text_entry,    // 1: mode marker a space: digest and name filled
    binary_entry,  // 2: mode marker '*': digest and name filled
    name_too_long, // 0: an entry whose name has 255 characters or more: it cannot
                   // be checked, name is not written, and it has been reported
};

// Reads one line of a digest list (a line of more than 1023 bytes comes back
// in pieces), reporting on standard error what must not pass in silence.
list_line read_list_line(platform::input_stream* list, md5_digest& digest, char (&name)[256]);

// Verifies every file the list names, reporting on standard error. list_name
// is the list's operand, or null for standard input. Returns the exit status:
// 0 all matched, 1 a mismatch, 2 a file or the list failed to open or read,
// 3 no file was checked.
int check_list(platform::input_stream* list, const char* list_name);
