// A read error on demand, for the end-to-end tests. Loaded into hashpin with
// LD_PRELOAD, it stands in for read(): once a descriptor whose file name ends
// with $HASHPIN_FAIL_READ_MARKER has delivered $HASHPIN_FAIL_READ_AFTER bytes
// (counted from the start of the file), every further read of it fails with
// EIO. The read that reaches the limit is cut short there, so the bytes
// before the fault are delivered exactly and the fault strikes mid-file.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace {

using read_function = ssize_t (*)(int, void*, size_t);

read_function real_read() {
    static read_function next = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    return next;
}

bool marked(int fd) {
    const char* marker = getenv("HASHPIN_FAIL_READ_MARKER");
    if (marker == nullptr || *marker == '\0') return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n <= 0) return false;
    const size_t length = static_cast<size_t>(n);
    const size_t marker_length = strlen(marker);
    return length >= marker_length && memcmp(name + length - marker_length, marker, marker_length) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    if (marked(fd)) {
        const char* after = getenv("HASHPIN_FAIL_READ_AFTER");
        const off_t limit = after != nullptr ? static_cast<off_t>(strtoll(after, nullptr, 10)) : 0;
        const off_t position = lseek(fd, 0, SEEK_CUR);
        if (position >= 0) {
            if (position >= limit) {
                errno = EIO;
                return -1;
            }
            if (static_cast<off_t>(count) > limit - position) count = static_cast<size_t>(limit - position);
        }
    }
    return real_read()(fd, buffer, count);
}
