// Streams over bytes held in an anonymous file, for reading through the
// platform layer with a chosen limit on each read of the descriptor.
#pragma once

#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/input.h"
#include "platform/testing.h"

inline platform::input_stream* stream_over(const std::string& bytes, platform::open_mode mode,
                                           std::size_t max_read = 65536) {
    const int fd = memfd_create("hashpin-test", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return nullptr;
    }
    return platform::attach_input(fd, mode, max_read);
}
