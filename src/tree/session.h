// What one run of hashpin-tree holds until it ends, and the one way it ends:
// its temporary folder and the files in it, the processes it started, and
// the list it writes on standard output. finish() stops every process that
// still runs, removes the temporary folder, and exits.
#pragma once

#include <cstddef>
#include <string_view>

#include "tree/memory.h"
#include "tree/system.h"

namespace tree {

// The temporary folder, made at the first call; a run that cannot make it
// says why and ends with status 2. Returns the path of a file in it; every
// file in the folder is removed at the end, with the folder.
const char* temporary_file(bytes& path, std::string_view file_name);
// A file of the folder that is no longer needed.
void remove_temporary_file(const char* path);

// Processes started for the run, stopped if the run ends before they do.
void track_process(sys::process p);
void forget_process(sys::process p);

// The list written on standard output, as bytes: checked, and written out in
// large pieces. A failed write ends the run.
void write_list(std::string_view data);

// Ends the run: stops the processes, removes the temporary folder, writes
// out the list, erases the progress line, and exits with status (standard
// output first, then standard error, as hashpin does).
[[noreturn]] void finish(int status);

// An interruption has arrived: the run ends with 128 + its number.
[[noreturn]] void finish_interrupted();

} // namespace tree
