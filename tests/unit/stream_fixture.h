// Streams over bytes held in an anonymous file, for reading through the
// platform layer with a chosen limit on each read of the descriptor.
#pragma once

#include <string>

#include "descriptors.h"
#include "platform/input.h"

inline platform::input_stream* stream_over(const std::string& bytes, platform::open_mode mode,
                                           std::size_t max_read = 65536) {
    const int fd = test_fd::anonymous_file();
    if (fd < 0) return nullptr;
    if (!test_fd::write_all(fd, bytes) || !test_fd::rewind(fd)) {
        test_fd::close(fd);
        return nullptr;
    }
    return platform::attach_input(fd, mode, max_read);
}
