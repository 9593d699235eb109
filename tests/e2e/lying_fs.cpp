// A small FUSE file system that lies, for the end-to-end tests:
//
//   lying_fs BACKING MOUNTPOINT
//
// mounts a view of the folder BACKING at MOUNTPOINT and stays in the
// foreground until it is unmounted. A file's size is reported as it was
// when the file was first looked up, however it has grown since, as network
// and cluster file systems do whose attributes lag; its data comes straight
// from BACKING (direct I/O, no page cache, nothing cut at the reported
// size), at most a page per read. A program that ends a file where the
// reported size says it ends misses what was added after that first look.
//
// Files whose names end in one of these answer with an error instead, where
// ERROR is eagain (EAGAIN, "try again", though the file does not block) or
// eintr (EINTR, "interrupted"):
//   .ERROR-from-OFFSET  every read or write that starts at OFFSET or past it
//                       fails, however often it is tried (at 0, the first)
//   .ERROR-times-K      each read or write fails K times in a row before it
//                       is served, as calls that a signal interrupts now and
//                       then do
//   .ERROR-opening      every open fails
// Such a file can be opened for writing too (writes go to BACKING until
// they fail); every other file is read-only. A reader that will not give
// up, still asking after 100,000 such answers on one open file, is killed
// (SIGKILL), so that a program that would retry for ever ends, and fails
// its test, rather than hanging it.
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
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

constexpr std::size_t page = 4096;
constexpr long refusals_before_kill = 100000;

std::string backing;
std::mutex sizes_lock;
std::map<std::string, off_t> first_sizes; // the size each file had when it was first looked up

std::string real_path(const char* path) { return backing + path; }

// The error a file answers with, from the end of its name.
struct fault {
    int error = 0;        // 0: none
    off_t from = 0;       // -from-: the first offset that fails
    long times = 0;       // -times-: the failures before each call is served (0: every call from `from` on)
    bool opening = false; // -opening: every open fails
};

fault fault_of(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) return {};
    fault answer;
    const char* rest = dot + 1;
    for (const auto& [name, error] : {std::pair{"eagain-", EAGAIN}, std::pair{"eintr-", EINTR}}) {
        if (std::strncmp(rest, name, std::strlen(name)) == 0) {
            answer.error = error;
            rest += std::strlen(name);
        }
    }
    if (answer.error != 0 && std::strcmp(rest, "opening") == 0) {
        answer.opening = true;
        return answer;
    }
    const bool from = std::strncmp(rest, "from-", 5) == 0;
    if (answer.error == 0 || (!from && std::strncmp(rest, "times-", 6) != 0)) return {};
    rest += from ? 5 : 6;
    char* end = nullptr;
    const long number = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || number < 0 || (!from && number == 0)) return {};
    if (from) {
        answer.from = static_cast<off_t>(number);
    } else {
        answer.times = number;
    }
    return answer;
}

// What one open file answers, and how often it has refused.
struct opened {
    int fd = -1;
    fault answer;
    long refusals = 0;
    off_t refused_at = -1; // -times-: the call being refused, and how often so far
    long refused_there = 0;
};

opened& file_of(const fuse_file_info* file) {
    return *reinterpret_cast<opened*>(static_cast<std::uintptr_t>(file->fh));
}

// The answer to a read or a write at offset: 0 to serve it, or the error.
int refusal(opened& f, off_t offset) {
    int error = 0;
    if (f.answer.times > 0) {
        if (offset != f.refused_at) {
            f.refused_at = offset;
            f.refused_there = 0;
        }
        if (f.refused_there < f.answer.times) {
            ++f.refused_there;
            error = f.answer.error;
        }
    } else if (f.answer.error != 0 && offset >= f.answer.from) {
        error = f.answer.error;
    }
    if (error != 0 && ++f.refusals == refusals_before_kill) {
        const pid_t caller = fuse_get_context()->pid;
        std::fprintf(stderr, "lying_fs: process %d asked %ld times in vain; killed\n", static_cast<int>(caller),
                     f.refusals);
        kill(caller, SIGKILL);
    }
    return error;
}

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
    if (fault_of(path).error == 0) st->st_mode &= ~static_cast<mode_t>(0222); // read-only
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

// Opens refused, over all the files that refuse them.
std::mutex opens_lock;
long refused_opens = 0;

int open_file(const char* path, fuse_file_info* file) {
    const fault answer = fault_of(path);
    if (answer.opening) {
        const std::lock_guard<std::mutex> hold(opens_lock);
        if (++refused_opens % refusals_before_kill == 0) {
            const pid_t caller = fuse_get_context()->pid;
            std::fprintf(stderr, "lying_fs: process %d opened %ld times in vain; killed\n", static_cast<int>(caller),
                         refused_opens);
            kill(caller, SIGKILL);
        }
        return -answer.error;
    }
    const int access = file->flags & O_ACCMODE;
    if (access != O_RDONLY && answer.error == 0) return -EROFS;
    const int fd = open(real_path(path).c_str(), access | (file->flags & O_TRUNC) | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = reinterpret_cast<std::uintptr_t>(new opened{fd, answer});
    file->direct_io = 1;
    return 0;
}

// Only for the files that can be written: what opening with O_TRUNC asks.
int truncate_file(const char* path, off_t size, fuse_file_info* /*file*/) {
    if (fault_of(path).error == 0) return -EROFS;
    return truncate(real_path(path).c_str(), size) == 0 ? 0 : -errno;
}

int read_file(const char* /*path*/, char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
    opened& f = file_of(file);
    if (const int error = refusal(f, offset)) return -error;
    const ssize_t n = pread(f.fd, buffer, size < page ? size : page, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int write_file(const char* /*path*/, const char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
    opened& f = file_of(file);
    if (const int error = refusal(f, offset)) return -error;
    const ssize_t n = pwrite(f.fd, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int release_file(const char* /*path*/, fuse_file_info* file) {
    opened* f = &file_of(file);
    close(f->fd);
    delete f;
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
    operations.truncate = truncate_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.release = release_file;
    // Foreground, one thread, and a name that says what it is.
    char name[] = "lying_fs";
    char foreground[] = "-f";
    char single[] = "-s";
    char options[] = "-o";
    char option_list[] = "fsname=lying_fs";
    char* fuse_argv[] = {name, foreground, single, options, option_list, argv[2], nullptr};
    return fuse_main(6, fuse_argv, &operations, nullptr);
}
