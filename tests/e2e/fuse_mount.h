// A FUSE file system of the tests (lying_fs, coarse_fs), mounted over a
// backing folder for one test and unmounted after it.
#pragma once

#include <sys/types.h>

#include <string>

class fuse_mount {
public:
    fuse_mount() = default;
    fuse_mount(const fuse_mount&) = delete;
    fuse_mount& operator=(const fuse_mount&) = delete;
    ~fuse_mount() { unmount(); }

    // Starts program (null: none was built, with why in missing) to mount
    // backing at point, its messages in log. Returns "" once mounted, else
    // why it cannot be, for the test to skip with.
    std::string mount(const char* program, const char* missing, const std::string& backing, const std::string& point,
                      const std::string& log);
    // Unmounts it and waits for its program to end; false when it could not be unmounted.
    bool unmount();

private:
    std::string point_;
    pid_t server_ = -1;
    bool mounted_ = false;
};
