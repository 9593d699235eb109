// The command-line front end: settings, option scanner, usage text, generate mode.
#pragma once

#include "digest/md5.h"

// Settings, fixed once the options have been read.
extern const char* program_name; // argv[0], exactly as the program was invoked
extern int binary_mode;          // -b: read files in binary mode
extern int verbose;              // -v: report every file when checking

// Writes the usage text on standard error and exits with status 2.
[[noreturn]] void usage();

// Writes the digest as 32 lowercase hexadecimal digits on standard output.
void print_digest(const md5_digest& digest);

// The whole run: options, then check mode or generate mode; ends in exit.
[[noreturn]] void hashpin_main(int argc, char* argv[]);
