// Runs a piece of the program in a child process and returns what it wrote
// on standard error, as it left the process.
#pragma once

#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/output.h"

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

// Runs a piece of the program in this process with its messages discarded.
inline void quietly(const std::function<void()>& body) {
    platform::flush_output();
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    body();
    platform::flush_output();
    dup2(saved, STDERR_FILENO);
    close(saved);
}
