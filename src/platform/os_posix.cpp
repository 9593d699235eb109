#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/os.h"

namespace platform::os {

namespace {

// A descriptor that does not block (a pipe whose description a parent left
// with O_NONBLOCK, shared with every process that holds it) answers "try
// again" where another would wait: wait for it here, as for any other.
// False when even the wait failed.
bool wait_until_ready(int fd, short event) {
    pollfd watch{fd, event, 0};
    int n = 0;
    do {
        n = ::poll(&watch, 1, -1);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

} // namespace

int open_for_reading(const char* name) {
    int fd = -1;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) errno = open_cause(errno);
    return fd;
}

std::int64_t read(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (!would_block(errno) || !wait_until_ready(fd, POLLIN)) return -1;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (would_block(errno) && wait_until_ready(fd, POLLOUT)) continue;
            return false;
        }
        // Nothing written and no error: a write that makes no progress fails,
        // rather than being tried for ever.
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void close(int fd) { ::close(fd); }

} // namespace platform::os
