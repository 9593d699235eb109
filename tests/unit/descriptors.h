// The few descriptor calls that the unit tests make themselves, on Linux and
// on Windows (where the C runtime spells them with an underscore and has no
// memfd_create, fork or /proc).
#pragma once

#include <cstddef>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace test_fd {

#if defined(_WIN32)
// A temporary file that is deleted when its descriptor is closed, opened
// with these access flags.
inline int temporary_file(int access) {
    static int count = 0;
    const std::string name = (std::filesystem::temp_directory_path() /
                              ("hashpin-test-" + std::to_string(_getpid()) + "-" + std::to_string(++count)))
                                 .string();
    return _open(name.c_str(), access | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

// A file of no name that can be written and read back.
inline int anonymous_file() { return temporary_file(_O_RDWR); }
// A descriptor whose reads fail: one open for writing only.
inline int unreadable() { return temporary_file(_O_WRONLY); }
inline int make_pipe(int (&fds)[2]) { return _pipe(fds, 65536, _O_BINARY); }
inline long long write(int fd, const void* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
inline long long read(int fd, void* data, std::size_t size) { return _read(fd, data, static_cast<unsigned>(size)); }
inline bool rewind(int fd) { return _lseek(fd, 0, SEEK_SET) == 0; }
inline void close(int fd) { _close(fd); }
inline int dup(int fd) { return _dup(fd); }
inline int dup2(int fd, int to) { return _dup2(fd, to); }
inline int open_null() { return _open("NUL", _O_WRONLY | _O_BINARY); }
#else
inline int anonymous_file() { return memfd_create("hashpin-test", MFD_CLOEXEC); }
// Reading this process's own memory from offset 0 fails with EIO.
inline int unreadable() { return open("/proc/self/mem", O_RDONLY | O_CLOEXEC); }
inline int make_pipe(int (&fds)[2]) { return pipe(fds); }
inline long long write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
inline long long read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
inline bool rewind(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }
inline void close(int fd) { ::close(fd); }
inline int dup(int fd) { return ::dup(fd); }
inline int dup2(int fd, int to) { return ::dup2(fd, to); }
inline int open_null() { return open("/dev/null", O_WRONLY); }
#endif

inline bool write_all(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<long long>(bytes.size());
}

} // namespace test_fd
