// Runs a piece of the program and returns what it wrote on standard error,
// as it left the process: in a child process where there is fork, and with
// standard error sent to a temporary file for the while on Windows.
#pragma once

#include <functional>
#include <string>

#include "descriptors.h"
#include "platform/output.h"

#if defined(_WIN32)
inline std::string stderr_of(const std::function<void()>& body) {
    platform::flush_output();
    const int file = test_fd::anonymous_file();
    if (file < 0) return "<no temporary file>";
    const int saved = test_fd::dup(2);
    test_fd::dup2(file, 2);
    body();
    platform::flush_output();
    test_fd::dup2(saved, 2);
    test_fd::close(saved);
    std::string text;
    char chunk[4096];
    long long n = 0;
    if (test_fd::rewind(file)) {
        while ((n = test_fd::read(file, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    }
    test_fd::close(file);
    return text;
}
#else
#include <sys/wait.h>
#include <unistd.h>

inline std::string stderr_of(const std::function<void()>& body) {
    // The child must not inherit output the test process still holds.
    platform::flush_output();
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        body();
        platform::exit_program(0);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}
#endif

// Runs a piece of the program in this process with its messages discarded.
inline void quietly(const std::function<void()>& body) {
    platform::flush_output();
    const int saved = test_fd::dup(2);
    const int null = test_fd::open_null();
    test_fd::dup2(null, 2);
    test_fd::close(null);
    body();
    platform::flush_output();
    test_fd::dup2(saved, 2);
    test_fd::close(saved);
}
