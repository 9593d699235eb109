// Faults on demand, for the end-to-end tests. Loaded into hashpin with
// LD_PRELOAD, it stands in for read() (and for __read_chk, the read of a
// fortified build that can size the buffer read into, which the C library
// does not route through read(); hashpin's own reads are plain ones today):
//  - once a descriptor whose file name ends with $HASHPIN_FAIL_READ_MARKER
//    has delivered $HASHPIN_FAIL_READ_AFTER bytes (counted from the start of
//    the file), every further read of it fails with EIO, or with EAGAIN or
//    EINTR when $HASHPIN_FAIL_READ_ERROR names one. The read that reaches
//    the limit is cut short there, so the bytes before the fault are
//    delivered exactly and the fault strikes mid-file, as a disk error does.
//    A process that has met 100,000 such failures is killed (SIGKILL), so
//    that a program that would retry for ever fails its test instead of
//    hanging it.
//  - with $HASHPIN_NONBLOCKING_STDIN set, standard input does not block
//    (O_NONBLOCK), as a parent may leave it.
//  - a file whose name ends with $HASHPIN_GROW_MARKER grows by
//    $HASHPIN_GROW_BY bytes (the text "grown\r\n" over and over) just
//    before its first read, as a log that is written while it is digested.
//  - a file whose name ends with $HASHPIN_UNDERSIZE_MARKER behaves as the
//    files of /proc and of file systems whose sizes lag do: fstat
//    under-reports its size, as 0 when $HASHPIN_UNDERSIZE is "zero", as about
//    half its size when it is "half" (an odd number of bytes, so that the
//    reads of a page never stop right at it), and as that many bytes when it
//    is a number and the file holds more (a page, or a chunk, where the reads
//    of a page do stop); each read hands out at most a page, 4096 bytes.
//  - each read and each fstat of a file whose name ends with
//    $HASHPIN_COUNT_READS_MARKER appends "read " or "fstat ", that name and a
//    line feed to the file $HASHPIN_COUNT_READS_LOG.
//  - with $HASHPIN_SPARE_DESCRIPTORS set to N, the process may open N more
//    files than it has open when it starts (the limit on open files is
//    lowered once the loader has opened what it needs).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace {

using read_function = ssize_t (*)(int, void*, size_t);

read_function real_read() {
    static read_function next = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    return next;
}

// The name of the file open on fd, or "" when there is none.
const char* file_name(int fd, char (&name)[4096]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    return name;
}

bool marked(const char* name, const char* variable) {
    const char* marker = getenv(variable);
    if (marker == nullptr || *marker == '\0') return false;
    const size_t length = strlen(name);
    const size_t marker_length = strlen(marker);
    return length >= marker_length && memcmp(name + length - marker_length, marker, marker_length) == 0;
}

void grow(const char* name) {
    const char* by = getenv("HASHPIN_GROW_BY");
    long long left = by != nullptr ? strtoll(by, nullptr, 10) : 0;
    const int fd = open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    static const char text[] = "grown\r\n";
    for (size_t k = 0; left > 0; --left, k = (k + 1) % (sizeof text - 1)) {
        if (write(fd, text + k, 1) != 1) break;
    }
    close(fd);
}

void count_call(const char* call, const char* name) {
    const char* log = getenv("HASHPIN_COUNT_READS_LOG");
    if (log == nullptr) return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[4200];
    const int length = std::snprintf(line, sizeof line, "%s %s\n", call, name);
    if (length > 0) static_cast<void>(write(fd, line, static_cast<size_t>(length)));
    close(fd);
}

constexpr size_t page = 4096;

// The size fstat reports for a file of the real size that behaves as /proc's.
off_t undersize(off_t size) {
    const char* how = getenv("HASHPIN_UNDERSIZE");
    if (how == nullptr || strcmp(how, "zero") == 0) return 0;
    if (strcmp(how, "half") == 0) return size > 1 ? (size / 2) | 1 : 0;
    const off_t told = static_cast<off_t>(strtoll(how, nullptr, 10));
    return told < size ? told : size;
}

template <typename Stat>
int lie_about_size(int fd, Stat* st, int (*real)(int, Stat*)) {
    const int result = real(fd, st);
    char name[4096];
    file_name(fd, name);
    if (marked(name, "HASHPIN_COUNT_READS_MARKER")) count_call("fstat", name);
    if (result == 0 && S_ISREG(st->st_mode) && marked(name, "HASHPIN_UNDERSIZE_MARKER")) {
        st->st_size = undersize(st->st_size);
    }
    return result;
}

// A read that fails with $HASHPIN_FAIL_READ_ERROR's error (EIO unless it
// names EAGAIN or EINTR); the 100,000th kills the process.
ssize_t fail_read() {
    static long failures = 0;
    if (++failures == 100000) raise(SIGKILL);
    const char* error = getenv("HASHPIN_FAIL_READ_ERROR");
    errno = EIO;
    if (error != nullptr && strcmp(error, "EAGAIN") == 0) errno = EAGAIN;
    if (error != nullptr && strcmp(error, "EINTR") == 0) errno = EINTR;
    return -1;
}

// Runs when the library is loaded, before the program starts.
__attribute__((constructor)) void make_stdin_nonblocking() {
    if (getenv("HASHPIN_NONBLOCKING_STDIN") == nullptr) return;
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) abort();
}

// Runs when the library is loaded, after the loader has opened the C library.
__attribute__((constructor)) void limit_open_files() {
    const char* spare = getenv("HASHPIN_SPARE_DESCRIPTORS");
    if (spare == nullptr || *spare == '\0') return;
    // The lowest free descriptor is the next that open would give.
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next < 0) return;
    close(next);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) abort();
    limit.rlim_cur = static_cast<rlim_t>(next) + static_cast<rlim_t>(strtoll(spare, nullptr, 10));
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) abort();
}

} // namespace

extern "C" int fstat(int fd, struct stat* st) noexcept {
    static auto next = reinterpret_cast<int (*)(int, struct stat*)>(dlsym(RTLD_NEXT, "fstat"));
    return lie_about_size(fd, st, next);
}

extern "C" int fstat64(int fd, struct stat64* st) noexcept {
    static auto next = reinterpret_cast<int (*)(int, struct stat64*)>(dlsym(RTLD_NEXT, "fstat64"));
    return lie_about_size(fd, st, next);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    char name[4096];
    file_name(fd, name);
    if (marked(name, "HASHPIN_COUNT_READS_MARKER")) count_call("read", name);
    if (marked(name, "HASHPIN_UNDERSIZE_MARKER") && count > page) count = page;
    static bool grown = false;
    if (!grown && marked(name, "HASHPIN_GROW_MARKER")) {
        grown = true;
        grow(name);
    }
    if (marked(name, "HASHPIN_FAIL_READ_MARKER")) {
        const char* after = getenv("HASHPIN_FAIL_READ_AFTER");
        const off_t limit = after != nullptr ? static_cast<off_t>(strtoll(after, nullptr, 10)) : 0;
        const off_t position = lseek(fd, 0, SEEK_CUR);
        if (position >= 0) {
            if (position >= limit) return fail_read();
            if (static_cast<off_t>(count) > limit - position) count = static_cast<size_t>(limit - position);
        }
    }
    return real_read()(fd, buffer, count);
}

// A fortified build reads through this, which checks the read against the
// room the caller has for it.
extern "C" ssize_t __read_chk(int fd, void* buffer, size_t count, size_t room) {
    if (count > room) abort();
    return read(fd, buffer, count);
}
