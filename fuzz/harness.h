// What the fuzz targets share: quiet program output, loud failures, a
// descriptor holding the input bytes for the stream layer to read, and the
// reading of an input's header (input_reader.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "input_reader.h"
#include "platform/input.h"
#include "platform/join/join.h"

namespace harness {

// The original standard error, kept for the harness's own failure messages.
inline int report_fd = 2;

// The program writes its messages on descriptor 2. Asking libFuzzer for
// -close_fd_mask=2 sends that descriptor to /dev/null while libFuzzer's own
// output and the sanitizer reports go on to the real standard error. The flag
// goes right after argv[0], so one given on the command line still decides.
inline void quiet_program_stderr(int* argc, char*** argv) {
    report_fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (report_fd < 0) report_fd = 2;

    static char flag[] = "-close_fd_mask=2";
    const int count = *argc;
    auto** extended = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 2, sizeof(char*)));
    if (extended == nullptr) return;
    extended[0] = (*argv)[0];
    extended[1] = flag;
    for (int n = 1; n < count; ++n) extended[n + 1] = (*argv)[n];
    *argc = count + 1;
    *argv = extended; // lives as long as the process
}

// A broken property: say which, then crash so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::size_t detail = 0) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, "hashpin fuzz: %s (%zu)\n", what, detail);
    if (n > 0) {
        const std::size_t length = std::min(static_cast<std::size_t>(n), sizeof text - 1);
        const ssize_t written = ::write(report_fd, text, length);
        (void)written;
    }
    std::abort();
}

inline void check(bool condition, const char* what, std::size_t detail = 0) {
    if (!condition) fail(what, detail);
}

// One memory file per process; each stream reads it through a descriptor of
// its own, which the stream layer closes.
class memory_file {
public:
    memory_file() : fd_(::memfd_create("hashpin-fuzz", MFD_CLOEXEC)) { check(fd_ >= 0, "memfd_create failed"); }

    void assign(const std::uint8_t* data, std::size_t size) {
        check(::ftruncate(fd_, 0) == 0, "ftruncate failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            check(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // A stream over the file from its start. With by_name, the way the
    // program opens files: open_input on the file's name. Otherwise
    // attach_input on a descriptor of its own, reading max_read bytes at a
    // time. Text mode joins CR LF pairs with the variants text_scan allows.
    platform::input_stream* open(platform::open_mode mode, bool by_name, std::size_t max_read,
                                 platform::join_variants text_scan) const {
        platform::allow_join_variants(text_scan);
        platform::input_stream* stream = nullptr;
        if (by_name) {
            char name[64];
            std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
            stream = platform::open_input(name, mode);
        } else {
            check(::lseek(fd_, 0, SEEK_SET) == 0, "lseek failed");
            const int fd = ::dup(fd_);
            check(fd >= 0, "dup failed");
            stream = platform::attach_input(fd, mode, max_read);
        }
        check(stream != nullptr, "no stream over the memory file");
        return stream;
    }

private:
    int fd_;
};

} // namespace harness
