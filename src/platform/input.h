// Input streams: files, pipes and terminals read through a buffer window.
//
// Text mode turns CR LF into LF (wherever the pair falls between reads) and
// ends at the first Ctrl-Z: for good on a file or pipe, for the read in
// progress on a terminal, where a read that begins with it is the end of the
// file. Binary mode delivers the bytes as they are. Standard input is always
// in text mode. Streams and their buffers are fixed and static: one for
// standard input and two for files (a list and the file it names).
#pragma once

#include <cstddef>

#include "platform/fortify.h"

namespace platform {

enum class open_mode { text, binary };

// Each stream reads its descriptor in chunks of this size.
inline constexpr std::size_t input_chunk_size = 256 * 1024;

struct input_stream;

// Opens a file for reading in text or binary mode. Returns null with errno
// set on failure to one of four causes: ENOENT (no such file, a path through
// a regular file, a name too long), EACCES (refused, or a directory), EMFILE
// (too many open files) or EINVAL (a name holding '*' or '?', and any other
// cause).
input_stream* open_input(const char* name, open_mode mode);

// Standard input, always in text mode.
input_stream* standard_input();

// Reads up to count bytes, refilling as often as needed; returns fewer only
// at the end of the data or after a read error.
HASHPIN_FILLS(1, 2) std::size_t read_input(void* buffer, std::size_t count, input_stream* stream);

// Reads one line: up to and including the next LF, at most size - 1 bytes,
// and a terminating NUL. Returns the number of bytes read (NUL bytes in the
// data included), or 0 when nothing could be read or a read error struck.
HASHPIN_FILLS(1, 2) std::size_t read_line(char* buffer, std::size_t size, input_stream* stream);

// The stream's error indicator: set once a read has failed.
bool input_error(const input_stream* stream);

// Closes a stream that open_input gave; standard input stays open.
void close_input(input_stream* stream);

#if defined(HASHPIN_TESTING)
// For tests, fuzz targets and benchmarks, which link a build of the platform
// layer with its hooks: opens a stream over a descriptor that is already
// open, with each read of the descriptor limited to max_read bytes (at least
// 1), so that CR LF pairs and Ctrl-Z bytes fall on the boundaries between
// reads. close_input closes the descriptor.
input_stream* attach_input(int fd, open_mode mode, std::size_t max_read);
#endif

// Closes an input stream on every path out of a scope.
class input_file {
public:
    input_file(const char* name, open_mode mode) : stream_(open_input(name, mode)) {}
    ~input_file() {
        if (stream_ != nullptr) close_input(stream_);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    explicit operator bool() const { return stream_ != nullptr; }
    [[nodiscard]] input_stream* get() const { return stream_; }

private:
    input_stream* stream_;
};

} // namespace platform
