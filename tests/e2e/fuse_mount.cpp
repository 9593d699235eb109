/*
 * Runs a FUSE program as a child process and ties its life to one mount. mount() forks it, then
 * polls until the mount point shows up or the child dies; unmount() detaches the folder, then
 * reaps the child, killing it if it lingers. Both go by server_ and mounted_, so a second
 * unmount() does nothing.
 */
#include "fuse_mount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "harness.h"

std::string fuse_mount::mount(const char* program, const char* missing, const std::string& backing,
                              const std::string& point, const std::string& log) {
    if (program == nullptr) return std::string("no FUSE file system to mount: ") + missing;
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return std::string("/dev/fuse cannot be opened here: ") + std::strerror(errno);
    close(fuse);
    point_ = point;
    server_ = fork();
    if (server_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execl(program, program, backing.c_str(), point.c_str(), nullptr);
        // _exit skips the exit handlers and buffered output copied from the test process.
        _exit(127);
    }
    if (server_ < 0) return "cannot start the FUSE file system";
    // Mounted once the folder is on another device than its parent.
    struct stat parent {};
    if (stat((point + "/..").c_str(), &parent) != 0) return "no folder " + point;
    for (int tries = 0; tries < 200 && !mounted_; ++tries) {
        struct stat mount_point {};
        mounted_ = stat(point.c_str(), &mount_point) == 0 && mount_point.st_dev != parent.st_dev;
        if (!mounted_) {
            int status = 0;
            // An exit before the mount appears counts as failure, so the program must stay in the
            // foreground.
            if (waitpid(server_, &status, WNOHANG) == server_) {
                // Already reaped: unmount() must not wait for or signal this pid again.
                server_ = -1;
                return "the FUSE file system cannot be mounted here: " + read_file(log);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    return mounted_ ? "" : "the FUSE file system did not appear within 5 seconds: " + read_file(log);
}

bool fuse_mount::unmount() {
    bool good = true;
    if (mounted_) {
        const std::string command = "fusermount3 -u '" + point_ + "' 2>/dev/null || umount '" + point_ + "'";
        good = std::system(command.c_str()) == 0;
        mounted_ = false;
    }
    if (server_ > 0) {
        int status = 0;
        // Up to 200 waits of 25 ms, about 5 seconds.
        for (int tries = 0; tries < 200 && waitpid(server_, &status, WNOHANG) == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // If the loop already reaped the child, this returns -1, not 0, and nothing is killed.
        if (waitpid(server_, &status, WNOHANG) == 0) {
            kill(server_, SIGKILL);
            waitpid(server_, &status, 0);
        }
        server_ = -1;
    }
    return good;
}
