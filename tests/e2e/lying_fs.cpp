// A small FUSE file system that lies about sizes, for the end-to-end tests:
//
//   lying_fs BACKING MOUNTPOINT
//
// mounts a read-only view of the folder BACKING at MOUNTPOINT and stays in
// the foreground until it is unmounted. A file's size is reported as it was
// when the file was first looked up, however it has grown since, as network
// and cluster file systems do whose attributes lag; its data comes straight
// from BACKING (direct I/O, no page cache, nothing cut at the reported
// size), at most a page per read. A program that ends a file where the
// reported size says it ends misses what was added after that first look.
//
// It is a program of the machine that runs the tests, built with its own
// compiler whatever the build's target, and it needs libfuse3.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr std::size_t page = 4096;

std::string backing;
std::mutex sizes_lock;
std::map<std::string, off_t> first_sizes; // the size each file had when it was first looked up

std::string real_path(const char* path) { return backing + path; }

void* init(fuse_conn_info* /*connection*/, fuse_config* config) {
    // Nothing cached: every look-up asks, and every read comes here.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->direct_io = 1;
    config->kernel_cache = 0;
    return nullptr;
}

int get_attributes(const char* path, struct stat* st, fuse_file_info* /*file*/) {
    if (lstat(real_path(path).c_str(), st) != 0) return -errno;
    if (S_ISREG(st->st_mode)) {
        const std::lock_guard<std::mutex> hold(sizes_lock);
        const auto found = first_sizes.try_emplace(path, st->st_size).first;
        st->st_size = found->second;
    }
    st->st_mode &= ~static_cast<mode_t>(0222); // read-only
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
                fuse_readdir_flags /*flags*/) {
    DIR* folder = opendir(real_path(path).c_str());
    if (folder == nullptr) return -errno;
    while (const dirent* entry = readdir(folder)) {
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(folder);
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = open(real_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<std::uint64_t>(fd);
    file->direct_io = 1;
    return 0;
}

int read_file(const char* /*path*/, char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t n = pread(static_cast<int>(file->fh), buffer, size < page ? size : page, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int release_file(const char* /*path*/, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    char* real = realpath(argv[1], nullptr);
    if (real == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    backing = real;
    std::free(real);

    fuse_operations operations{};
    operations.init = init;
    operations.getattr = get_attributes;
    operations.readdir = read_folder;
    operations.open = open_file;
    operations.read = read_file;
    operations.release = release_file;
    // Foreground, one thread, and a name that says what it is.
    char name[] = "lying_fs";
    char foreground[] = "-f";
    char single[] = "-s";
    char options[] = "-o";
    char option_list[] = "fsname=lying_fs,ro";
    char* fuse_argv[] = {name, foreground, single, options, option_list, argv[2], nullptr};
    return fuse_main(6, fuse_argv, &operations, nullptr);
}
