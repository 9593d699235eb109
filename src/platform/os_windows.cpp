// The operating-system seam for Windows, on the C runtime's descriptor calls.
// Every descriptor is in binary mode, the three standard ones included, so
// that the runtime neither adds a second CR to the CR LF the program writes
// nor reads CR LF or Ctrl-Z its own way: text mode is the platform layer's,
// the same as on every other system. Sizes are 64-bit throughout (long is 32
// bits here). The file is empty elsewhere, so that tools that read every
// source of the tree (clang-tidy, cppcheck) pass over it on other systems.
#if defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/os.h"

// The start-up code hands the command line over as it was typed: a name with
// '*' or '?' reaches the program as it stands, never a list of matching files.
// (A variable of the MinGW-w64 start-up code, read before main.)
extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int _dowildcard = 0;
}

namespace platform::os {

namespace {

// Standard input, output and error in binary mode before main runs; a
// descriptor that is closed stays closed.
struct binary_standard_descriptors {
    binary_standard_descriptors() noexcept {
        for (const int fd : {standard_input_fd, standard_output_fd, standard_error_fd}) _setmode(fd, _O_BINARY);
    }
};
const binary_standard_descriptors at_start;

// The most one call of _read or _write takes: their counts are unsigned int,
// their results int.
constexpr std::size_t max_transfer = INT_MAX;

bool is_directory(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A directory cannot be opened as a file here: the runtime reports that as
// EACCES, or under some systems as ENOENT, so the name is asked whether it is
// a directory.
int open_error(int error, const char* name) {
    if (error != EMFILE && error != ENFILE && *name != '\0' && is_directory(name)) return EACCES;
    return open_cause(error);
}

} // namespace

int open_for_reading(const char* name) {
    const int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) errno = open_error(errno, name);
    return fd;
}

std::int64_t read(int fd, void* data, std::size_t size) {
    return _read(fd, data, static_cast<unsigned>(std::min(size, max_transfer)));
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const int n = _write(fd, data, static_cast<unsigned>(std::min(size, max_transfer)));
        if (n <= 0) return false; // a write that makes no progress fails
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A console. The runtime's _isatty says yes to every character device, NUL
// and serial ports included; only a console answers GetConsoleMode.
bool is_terminal(int fd) {
    if (_isatty(fd) == 0) return false;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the runtime gives the handle as an integer
    auto* const handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void close(int fd) { _close(fd); }

} // namespace platform::os

#endif
