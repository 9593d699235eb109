// The command-line front end: the entry point and the usage text.
#pragma once

// Writes the usage text on standard error and exits with status 2.
[[noreturn]] void usage();

// The whole run: options, then check mode or generate mode; ends in exit.
[[noreturn]] void hashpin_main(int argc, char* argv[]);
