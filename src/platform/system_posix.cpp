/*
 * Thin wrappers over the POSIX descriptor calls, keeping no state but errno. An open, read or
 * write that a signal interrupts is started again, so EINTR never reaches the caller. The caller
 * owns a descriptor until it hands it to close.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace platform::system {

int open_for_reading(const char* name) {
    int fd = -1;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) errno = open_cause(errno);
    return fd;
}

file_facts facts_of(int fd) {
    struct stat st {};
    file_facts facts;
    if (::fstat(fd, &st) != 0) return facts;
    facts.known = true;
    facts.directory = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.character_device = S_ISCHR(st.st_mode);
    // st_size is meaningful here only for regular files; pipes and terminals keep the default
    // size.
    if (facts.regular) facts.size = static_cast<std::uint64_t>(st.st_size);
    return facts;
}

// The room behind data is declared with the function (system.h): a fortified
// build checks each read against it.
std::int64_t read(int fd, void* data, std::size_t size, std::size_t /*capacity*/) {
    ssize_t n = 0;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may be partial: if 1000 of 4096 bytes go out, the loop continues with the other
        // 3096.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// Not retried on EINTR: Linux has already released the number, which another open may have reused.
void close(int fd) { ::close(fd); }

} // namespace platform::system
