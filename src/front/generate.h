// Generate mode: one digest line per input on standard output.
#pragma once

#include <cstdint>
#include <string_view>

#include "digest/md5.h"

// The texts of generate mode, through any Out with a printf-like
// print(format, ...) (as checklist/report.h has them for the check run), so
// that a program that rebuilds one run's output from several runs renders
// the same bytes.

// The digest as 32 lowercase hexadecimal digits.
template <typename Out>
void print_digest_to(const Out& out, const md5_digest& digest) {
    for (const std::uint8_t byte : digest) out.print("%02x", static_cast<unsigned>(byte));
}

// A file's line: the digits, a space, the mode marker ('*' binary, ' ' text)
// and the name as it was given.
template <typename Out>
void print_file_line(const Out& out, const md5_digest& digest, char marker, const char* name) {
    print_digest_to(out, digest);
    out.print(" %c%s\n", marker, name);
}

// Whether a list can hold the name: a line feed would split its line in two,
// and a Ctrl-Z would end the list there when it is read back, leaving every
// later line unchecked. (A search for each byte: a search for either of the
// two looks up the pair for every byte of the name, which an update that
// asks of every file of a big tree feels.)
inline bool list_can_hold(std::string_view name) {
    return name.find('\n') == std::string_view::npos && name.find('\x1a') == std::string_view::npos;
}

// A name that a list cannot hold.
template <typename Out>
void report_cannot_list(const Out& out, const char* program, const char* name) {
    out.print("%s: can't list %s: name holds a line feed or Ctrl-Z\n", program, name);
}

// Writes the digest as 32 lowercase hexadecimal digits on standard output.
void print_digest(const md5_digest& digest);

// Digests standard input (always in text mode) and prints the digits alone.
// Returns the exit status: 0, or 2 after a read error.
int generate_from_standard_input();

// Digests each operand in order, in the mode the settings give, and prints
// its digest line. Returns the exit status: 0, or 2 when an operand could not
// be listed, opened or read (each is reported, and the run goes on).
int generate_from_operands(int operand_count, char* operands[]);
