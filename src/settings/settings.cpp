#include "settings/settings.h"

// The name holds until the entry point sets argv[0]; an argument vector
// without element 0 (possible through execve) keeps it.
const char* program_name = "hashpin";
int binary_mode = 0;
int verbose = 0;
