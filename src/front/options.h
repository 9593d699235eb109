// The option scanner, in the manner of getopt: call until it returns -1, then
// the operands begin at option_index. Returns an option character, '+' for an
// argument such as "+abc" (option_argument then points at "abc"), or 0 for an
// illegal option or a missing option argument (reported on standard error
// while option_errors is nonzero). Its state lives from call to call: one
// command line is scanned once per process.
#pragma once

// The scanner's state, and what it found last.
struct option_scanner {
    int option_index = 1;                  // the argument under scan; once the options end, the first operand
    int option_position = 1;               // the next character within it; 1 is the one after its '-'
    const char* option_argument = nullptr; // the last option's argument, or the text after a '+'
    int option_char = 0;                   // the character last examined, as a signed char widened to int
    int option_errors = 1;                 // nonzero: errors are reported on standard error
};
extern option_scanner option_state;

// The options hashpin takes: -c, -b, -v and -h, and -p with an argument.
inline constexpr char option_string[] = "cbvp:h";

int scan_option(int argc, char* const argv[], const char* options);
