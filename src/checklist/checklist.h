// Digest lists: the reader of their lines and the check run over them.
#pragma once

#include <cstddef>

#include "digest/md5.h"

namespace platform {
struct input_stream;
}

// The digits that digests are written in, 0 to 15; hex_value reads them back.
inline constexpr char hex_digits[] = "0123456789abcdef";

// 0 to 15 for the characters 0-9 and a-f; -1 for anything else, A-F included.
constexpr int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What a line of a list is. Lines that are not checked are skip,
// name_too_long and unrecognized; name_too_long is kept apart so that the
// check run can make the status 2 for an entry it cannot check.
enum class list_line {
    end,           // the end of the list: nothing more could be read
    skip,          // not an entry, and nothing to say about it
    text_entry,    // mode marker a space: digest and name filled
    binary_entry,  // mode marker '*': digest and name filled
    name_too_long, // an entry whose name has 255 characters or more: it
                   // cannot be checked, and it is reported
    unrecognized,  // a mode marker that is neither a space nor '*', which
                   // is reported (classify_list_line alone gives it:
                   // read_list_line reports the line and gives skip)
};

// Classifies one line as read_line gave it (length bytes, a NUL after them),
// reporting nothing. For an entry the digest is decoded; for an entry and for
// a name too long, the name is cut out of the line in place (its line feed,
// if any, replaced by a NUL) and name set to it.
list_line classify_list_line(char* line, std::size_t length, md5_digest& digest, const char*& name);

// Reads one line of a digest list (a line of more than 1023 bytes comes back
// in pieces), reporting on standard error what must not pass in silence.
list_line read_list_line(platform::input_stream* list, md5_digest& digest, char (&name)[256]);

// The longest name an entry can have: its buffer is 256 bytes.
inline constexpr std::size_t longest_entry_name = 254;

// Verifies every file the list names, reporting on standard error. list_name
// is the list's operand, or null for standard input. Returns the exit status:
// 0 all matched, 1 a mismatch, 2 a file or the list failed to open or read,
// 3 no file was checked.
int check_list(platform::input_stream* list, const char* list_name);
