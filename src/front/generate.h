// Generate mode: one digest line per input on standard output.
#pragma once

#include "digest/md5.h"

// Writes the digest as 32 lowercase hexadecimal digits on standard output.
void print_digest(const md5_digest& digest);

// Digests standard input (always in text mode) and prints the digits alone.
// Returns the exit status: 0, or 2 after a read error.
int generate_from_standard_input();

// Digests each operand in order, in the mode the settings give, and prints
// its digest line. Returns the exit status: 0, or 2 when an operand could not
// be listed, opened or read (each is reported, and the run goes on).
int generate_from_operands(int operand_count, char* operands[]);
