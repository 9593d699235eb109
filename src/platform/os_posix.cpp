#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/os.h"

namespace platform::os {

namespace {

// How many times in a row one read or write may come back with nothing done
// before it is given up: interrupted (EINTR), or "try again" (EAGAIN) from a
// descriptor that does not block although poll said it was ready. This
// program sets no signal handler, so a signal either ends it or has the
// system restart the call: what answers EINTR thousands of times in a row is
// a file system that says so (a FUSE file system, a network mount), at once
// each time, so that 4096 tries take a fraction of a second. A signal that
// interrupts a call now and then goes unseen: it would take a handler that
// a library or a tool brings in, without SA_RESTART, and its signal a
// thousand times a second on a call that waits more than four seconds (at a
// terminal, say) to reach the limit.
constexpr int tries_in_vain = 4096;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Whether fd was opened, or left by a parent, with O_NONBLOCK: asked only
// when a call on it said "try again", never on the way of a call that worked.
bool does_not_block(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// Waits until a descriptor that does not block is ready for event, or hung
// up, or in error (the next call says what went wrong). False when even the
// wait failed, or the descriptor is not open. A wait is interrupted only by a
// signal that a handler caught, never by a file system, so it is simply
// waited again.
bool wait_until_ready(int fd, short event) {
    pollfd watch{fd, event, 0};
    int n = 0;
    do {
        n = ::poll(&watch, 1, -1);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (watch.revents & POLLNVAL) == 0;
}

// After a call on fd that failed with errno, whether to make it again:
// after an interruption, and after "try again" from a descriptor that does
// not block, once it is ready; never more than tries_in_vain times in a row
// (tries counts them). On a descriptor that blocks, "try again" is an error
// like any other. False leaves errno as the call set it.
bool try_again(int fd, short event, int& tries) {
    const int error = errno;
    if (error != EINTR && !would_block(error)) return false;
    if (++tries >= tries_in_vain) return false;
    if (error == EINTR) return true;
    const bool waiting = does_not_block(fd) && wait_until_ready(fd, event);
    if (!waiting) errno = error;
    return waiting;
}

} // namespace

int open_for_reading(const char* name) {
    // An open interrupted again and again (a FUSE file system can answer so
    // for ever) fails as any other. (No O_CLOEXEC: this program starts no
    // other, and musl makes a second system call for it on every open.)
    int fd = -1;
    int tries = 0;
    do {
        fd = ::open(name, O_RDONLY | O_NOCTTY);
    } while (fd < 0 && errno == EINTR && ++tries < tries_in_vain);
    if (fd < 0) errno = open_cause(errno);
    return fd;
}

std::int64_t read(int fd, void* data, std::size_t size) {
    int tries = 0;
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0) return n;
        if (!try_again(fd, POLLIN, tries)) return -1;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    int tries = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (try_again(fd, POLLOUT, tries)) continue;
            return false;
        }
        // Nothing written and no error: a write that makes no progress fails,
        // rather than being tried for ever.
        if (n == 0) return false;
        tries = 0;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void close(int fd) { ::close(fd); }

} // namespace platform::os
