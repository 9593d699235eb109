// The walk on POSIX systems: each folder opened from its parent's descriptor,
// so that a tree deeper than the longest path can be walked, and the type of
// each entry taken from the folder where it tells it.
#if !defined(_WIN32)

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tree/messages.h"
#include "tree/stat_posix.h"
#include "tree/system.h"
#include "tree/walk.h"

namespace tree {

namespace {

class walker {
public:
    walker(name_store& names, growing<found_file>& files) : names_(names), files_(files) {}

    // Walks the open folder fd, named by path (its contents named path/...).
    // Takes the descriptor over.
    void folder(int fd, bytes& path) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            failed_folder(path, errno);
            ::close(fd);
            return;
        }
        const std::size_t base = path.size();
        const bool slash = base > 0 && path[base - 1] == '/';
        // The entries first, the folder's own descriptor kept for the
        // subfolders: each of them is walked after this folder is read.
        growing<text_ref> subfolders;
        name_store sub_names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) failed_folder(path, errno);
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            path.resize(base);
            if (!slash) path.add('/');
            path.add(name);
            kind what = kind_of(entry->d_type);
            struct stat st {};
            bool stated = false;
            if (what == kind::unknown || what == kind::file) {
                stated = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                if (!stated && what == kind::unknown) {
                    // What it is cannot be told, so neither whether it is a file.
                    const int error = errno;
                    path.resize(base);
                    report_name(path, slash, name, error);
                    continue;
                }
                if (stated) what = kind_of_mode(st.st_mode);
            }
            if (what == kind::file) {
                // A file whose size cannot be told (a folder that can be read
                // but not searched) is listed all the same: opening it is
                // hashpin's to try and report.
                files_.push({names_.add(path.view()), stated ? static_cast<std::uint64_t>(st.st_size) : 0,
                             stated ? sys::stamps_of_status(st) : sys::file_stamps{}});
            } else if (what == kind::folder) {
                subfolders.push(sub_names.add(name));
            }
        }
        for (const text_ref sub : subfolders) {
            path.resize(base);
            if (!slash) path.add('/');
            path.add(sub_names.view(sub));
            const int sub_fd =
                ::openat(::dirfd(dir), sub_names.c_str(sub), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub_fd < 0) {
                failed_folder(path, errno);
                continue;
            }
            folder(sub_fd, path);
        }
        path.resize(base);
        ::closedir(dir);
    }

    void root(const char* root) {
        bytes path;
        path.add(root);
        struct stat st {};
        if (::lstat(root, &st) != 0) {
            say("can't read %s: %s", root, sys::error_text(errno));
            ok_ = false;
            return;
        }
        if (S_ISREG(st.st_mode)) {
            files_.push({names_.add(root), static_cast<std::uint64_t>(st.st_size), sys::stamps_of_status(st)});
            return;
        }
        if (!S_ISDIR(st.st_mode)) return; // a link, a device: not a regular file, nothing under it
        const int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            failed_folder(path, errno);
            return;
        }
        folder(fd, path);
    }

    [[nodiscard]] bool ok() const { return ok_; }

private:
    enum class kind { unknown, file, folder, other };

    static kind kind_of(unsigned char type) {
        switch (type) {
        case DT_UNKNOWN:
            return kind::unknown;
        case DT_REG:
            return kind::file;
        case DT_DIR:
            return kind::folder;
        default:
            return kind::other;
        }
    }
    static kind kind_of_mode(mode_t mode) {
        if (S_ISREG(mode)) return kind::file;
        if (S_ISDIR(mode)) return kind::folder;
        return kind::other;
    }

    void failed_folder(bytes& path, int error) {
        say("can't read folder %s: %s", path.c_str(), sys::error_text(error));
        ok_ = false;
    }
    void report_name(bytes& path, bool slash, const char* name, int error) {
        if (!slash) path.add('/');
        path.add(name);
        say("can't tell what %s is: %s", path.c_str(), sys::error_text(error));
        ok_ = false;
    }

    name_store& names_;
    growing<found_file>& files_;
    bool ok_ = true;
};

} // namespace

bool walk(const char* root, name_store& names, growing<found_file>& files) {
    walker w(names, files);
    w.root(root);
    return w.ok();
}

} // namespace tree

#endif
