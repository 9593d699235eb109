// The option scanner, in the manner of getopt: call until it returns -1, then
// the operands begin at option_index. Returns an option character, '+' for an
// argument such as "+abc" (option_argument then points at "abc"), or 0 for an
// illegal option or a missing option argument (reported on standard error
// while option_errors is nonzero). Its state lives from call to call: one
// command line is scanned once per process.
#pragma once

extern int option_index;
extern int option_position;
extern const char* option_argument;
extern int option_char;
extern int option_errors;
int scan_option(int argc, char* const argv[], const char* options);
