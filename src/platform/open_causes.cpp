#include <cerrno>

#include "platform/os.h"

// What every system's seam shares: the four causes a failed open comes down
// to, in the error numbers that POSIX systems and the Windows C runtime both
// use, and their texts.
namespace platform::os {

int open_cause(int error) {
    // A path that leads to no file is not found (a component that is a
    // regular file, or one too long, included), a refusal is a refusal, the
    // table of open files is full, and anything else is an invalid argument.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return ENOENT;
    case EACCES:
    case EPERM:
    case EISDIR:
        return EACCES;
    case EMFILE:
    case ENFILE:
        return EMFILE;
    default:
        return EINVAL;
    }
}

const char* open_error_text(int cause) {
    switch (cause) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EMFILE:
        return "Too many open files";
    default:
        return "Invalid argument";
    }
}

} // namespace platform::os
