// The operating system beneath the platform layer (namespace platform::os):
// the handful of calls the layer makes, and the texts of the causes of a
// failed open. A file of the seam is the one file to add for another
// operating system (os_posix.cpp is the POSIX one, os_windows.cpp the
// Windows one, on the C runtime's descriptor calls).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fortify.h"

namespace platform::os {

inline constexpr int standard_input_fd = 0;
inline constexpr int standard_output_fd = 1;
inline constexpr int standard_error_fd = 2;

// Opens an existing file for reading, as it is (no translation). Returns a
// descriptor, or -1 with errno set to one of four causes: ENOENT (no such
// file, a path through a regular file, a name too long), EACCES (refused),
// EMFILE (too many open files) or EINVAL (any other cause).
int open_for_reading(const char* name);

// Reads up to size bytes into data. Returns the count, 0 at the end of the
// data, -1 with errno set when the read failed. The POSIX seam reads again
// when a signal interrupts the read, and after waiting when a descriptor that
// does not block (O_NONBLOCK) has nothing yet; on a descriptor that blocks,
// "try again" (EAGAIN) is a failed read like any other; and a read that keeps
// coming back with nothing, interrupted or not ready after the wait, fails
// after thousands of tries in a row rather than being made for ever. The
// Windows seam reads once: a failed read there is a failed read.
HASHPIN_FILLS(2, 3) std::int64_t read(int fd, void* data, std::size_t size);

// Writes every byte, again after a short write. Returns false when a write
// failed. The POSIX seam writes again after an interruption too, and after
// waiting when a descriptor that does not block has no room yet; "try again"
// from one that blocks, and thousands of tries in a row that move no byte,
// fail as its reads do. On Windows a write that moves no byte fails.
bool write_all(int fd, const char* data, std::size_t size);

bool is_terminal(int fd);

void close(int fd);

// Shared by every seam (open_causes.cpp): the cause that a failed open's
// error number comes down to (ENOENT, EACCES, EMFILE or EINVAL), and the text
// for each of the four.
int open_cause(int error);
const char* open_error_text(int cause);

} // namespace platform::os
