// What a POSIX file status says of a file's identity and change times,
// shared by the walk and the seam of POSIX systems.
#pragma once

#include <sys/stat.h>

#include "tree/system.h"

namespace tree::sys {

inline file_stamps stamps_of_status(const struct stat& st) {
    file_stamps s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.modified_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    s.modified_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    s.changed_s = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    s.changed_ns = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    s.known = true;
    return s;
}

} // namespace tree::sys
