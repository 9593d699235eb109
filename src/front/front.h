// The command-line front end: settings, option scanner, usage text, generate mode.
#pragma once

#include "digest/md5.h"

// Settings, fixed once the options have been read.
extern const char* program_name; // argv[0], exactly as the program was invoked
extern int binary_mode;          // -b: read files in binary mode
extern int verbose;              // -v: report every file when checking

// The option scanner, in the manner of getopt: call until it returns -1, then
// the operands begin at option_index. Returns an option character, '+' for an
// argument such as "+abc" (option_argument then points at "abc"), or 0 for an
// illegal option or a missing option argument (reported on standard error
// while option_errors is nonzero).
extern int option_index;
extern int option_position;
extern const char* option_argument;
extern int option_char;
extern int option_errors;
int scan_option(int argc, char* const argv[], const char* options);

// Writes the usage text on standard error and exits with status 2.
[[noreturn]] void usage();

// Writes the digest as 32 lowercase hexadecimal digits on standard output.
void print_digest(const md5_digest& digest);

// The whole run: options, then check mode or generate mode; ends in exit.
[[noreturn]] void hashpin_main(int argc, char* argv[]);
