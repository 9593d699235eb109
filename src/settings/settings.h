// The run's settings: written by the entry point while it reads the command
// line, fixed from then on, and read by both modes and by the message for a
// failed write.
#pragma once

extern const char* program_name; // argv[0], exactly as the program was invoked
extern int binary_mode;          // -b: read files in binary mode
extern int verbose;              // -v: report every file when checking
