// Digest lists: the reader of their lines and the check run over them.
#pragma once

#include "digest/md5.h"

namespace platform {
class input_stream;
}

// 0 to 15 for the characters 0-9 and a-f; -1 for anything else, A-F included.
int hex_value(int c);

// Reads one line of a digest list (a line of more than 1023 bytes comes back
// in pieces). Returns -1 at the end of the list, 0 for a line to skip, 1 for
// a text entry and 2 for a binary entry; an entry fills digest and name.
// 3 is an entry whose name has 255 characters or more: it cannot be checked,
// name is not written, and the line has been reported on standard error. A
// line with a bad mode marker is reported there too.
int read_list_line(platform::input_stream* list, md5_digest& digest, char (&name)[256]);

// Verifies every file the list names, reporting on standard error. list_name
// is the list's operand, or null for standard input. Returns the exit status:
// 0 all matched, 1 a mismatch, 2 a file or the list failed to open or read,
// 3 no file was checked.
int check_list(platform::input_stream* list, const char* list_name);
