// A small FUSE file system whose times, like FAT's, keep two seconds, for the
// end-to-end tests of list updates:
//
//   coarse_fs BACKING MOUNTPOINT
//
// mounts a read-write view of the folder BACKING at MOUNTPOINT and stays in
// the foreground until it is unmounted. Everything is passed to BACKING as
// it is; only the times that a file's attributes report are cut down to an
// even second, nanoseconds none, so that a file written twice within two
// seconds keeps the same times. Inode numbers are BACKING's, so that a file
// keeps its identity across renames.
//
// It is a program of the machine that runs the tests, built with its own
// compiler whatever the build's target, and it needs libfuse3.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string backing;

std::string real_path(const char* path) { return backing + path; }

int fail() { return -errno; }

void* init(fuse_conn_info* /*connection*/, fuse_config* config) {
    // Nothing cached: every look-up and every read comes here.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->direct_io = 1;
    return nullptr;
}

void coarse(timespec& t) {
    t.tv_sec -= t.tv_sec % 2;
    t.tv_nsec = 0;
}

int get_attributes(const char* path, struct stat* st, fuse_file_info* /*file*/) {
    if (lstat(real_path(path).c_str(), st) != 0) return fail();
    coarse(st->st_mtim);
    coarse(st->st_ctim);
    coarse(st->st_atim);
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
                fuse_readdir_flags /*flags*/) {
    DIR* folder = opendir(real_path(path).c_str());
    if (folder == nullptr) return fail();
    while (const dirent* entry = readdir(folder)) {
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(folder);
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    const int fd = open(real_path(path).c_str(), file->flags & ~O_NOFOLLOW);
    if (fd < 0) return fail();
    file->fh = static_cast<std::uint64_t>(fd);
    file->direct_io = 1;
    return 0;
}

int create_file(const char* path, mode_t mode, fuse_file_info* file) {
    const int fd = open(real_path(path).c_str(), file->flags | O_CREAT, mode);
    if (fd < 0) return fail();
    file->fh = static_cast<std::uint64_t>(fd);
    file->direct_io = 1;
    return 0;
}

int read_file(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t n = pread(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int write_file(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t n = pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int release_file(const char* /*path*/, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int sync_file(const char* /*path*/, int /*data_only*/, fuse_file_info* file) {
    return fsync(static_cast<int>(file->fh)) == 0 ? 0 : fail();
}

int truncate_file(const char* path, off_t size, fuse_file_info* file) {
    const int result =
        file != nullptr ? ftruncate(static_cast<int>(file->fh), size) : truncate(real_path(path).c_str(), size);
    return result == 0 ? 0 : fail();
}

int remove_file(const char* path) { return unlink(real_path(path).c_str()) == 0 ? 0 : fail(); }
int make_folder(const char* path, mode_t mode) { return mkdir(real_path(path).c_str(), mode) == 0 ? 0 : fail(); }
int remove_folder(const char* path) { return rmdir(real_path(path).c_str()) == 0 ? 0 : fail(); }

int rename_file(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return rename(real_path(from).c_str(), real_path(to).c_str()) == 0 ? 0 : fail();
}

int change_mode(const char* path, mode_t mode, fuse_file_info* /*file*/) {
    return chmod(real_path(path).c_str(), mode) == 0 ? 0 : fail();
}

int change_owner(const char* path, uid_t user, gid_t group, fuse_file_info* /*file*/) {
    return lchown(real_path(path).c_str(), user, group) == 0 ? 0 : fail();
}

int set_times(const char* path, const timespec times[2], fuse_file_info* /*file*/) {
    return utimensat(AT_FDCWD, real_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int make_link(const char* target, const char* path) {
    return symlink(target, real_path(path).c_str()) == 0 ? 0 : fail();
}

int read_link(const char* path, char* buffer, size_t size) {
    const ssize_t n = readlink(real_path(path).c_str(), buffer, size - 1);
    if (n < 0) return fail();
    buffer[n] = '\0';
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: coarse_fs BACKING MOUNTPOINT\n");
        return 2;
    }
    char resolved[PATH_MAX];
    if (realpath(argv[1], resolved) == nullptr) {
        perror(argv[1]);
        return 2;
    }
    backing = resolved;

    fuse_operations operations{};
    operations.init = init;
    operations.getattr = get_attributes;
    operations.readdir = read_folder;
    operations.open = open_file;
    operations.create = create_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.release = release_file;
    operations.fsync = sync_file;
    operations.truncate = truncate_file;
    operations.unlink = remove_file;
    operations.mkdir = make_folder;
    operations.rmdir = remove_folder;
    operations.rename = rename_file;
    operations.chmod = change_mode;
    operations.chown = change_owner;
    operations.utimens = set_times;
    operations.symlink = make_link;
    operations.readlink = read_link;

    // Foreground, one thread, and a name that says what it is.
    char name[] = "coarse_fs";
    char foreground[] = "-f";
    char single[] = "-s";
    char options[] = "-o";
    char option_list[] = "fsname=coarse_fs";
    char* fuse_argv[] = {name, foreground, single, options, option_list, argv[2], nullptr};
    umask(0);
    return fuse_main(6, fuse_argv, &operations, nullptr);
}
