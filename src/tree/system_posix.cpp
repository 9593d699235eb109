// hashpin-tree's seam for POSIX systems (Linux): posix_spawn, a pipe that
// the signal handlers write to, and mmap. The file is empty on Windows.
#if !defined(_WIN32)

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tree/stat_posix.h"
#include "tree/system.h"

namespace tree::sys {

namespace {

// The pipe that the handlers write to, so that a wait for processes wakes
// when one ends or an interruption arrives; and the interruption's number.
int wake_pipe[2] = {-1, -1};
// Zero until a held interruption arrives; nothing here sets it back, so after one, wait_for_any
// returns false whenever it finds no ended process to report.
volatile std::sig_atomic_t caught_signal = 0;
// Starts at 1, so that a signal ends the process until hold_interruptions() clears it.
volatile std::sig_atomic_t exit_at_once = 1;

// Runs inside signal handlers, so it may use only calls allowed there, such as write(); the byte's
// value means nothing.
void wake_up() {
    // The handler may cut in between a failed call and the code that reads its errno, so errno
    // must come out unchanged.
    const int saved = errno;
    const char byte = 0;
    // Full already: the waiter wakes anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
}

// Reaps nothing itself: the byte ends the poll in wait_for_any, which then calls waitpid.
extern "C" void on_child(int /*signal*/) { wake_up(); }

extern "C" void on_interruption(int signal) {
    // _exit, not exit: exit handlers and stdio flushing may not run inside a signal handler.
    // SIGINT, number 2, gives status 130.
    if (exit_at_once != 0) ::_exit(128 + signal);
    // The first signal is kept: an INT followed by a TERM still reads as INT.
    if (caught_signal == 0) caught_signal = signal;
    wake_up();
}

void drain_wake_pipe() {
    char sink[64];
    // Several signals may have left a byte each. The read end is non-blocking, so the loop stops
    // when the pipe is empty; on a blocking pipe it would hang here.
    while (::read(wake_pipe[0], sink, sizeof sink) > 0) {
    }
}

bool regular_file(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// "hashpin" gives ".", "/hashpin" gives "/", and "/usr/bin/hashpin" gives "/usr/bin".
void copy_folder_of(const char* path, bytes& folder) {
    const char* slash = std::strrchr(path, '/');
    folder.clear();
    if (slash == nullptr) {
        folder.add('.');
    } else if (slash == path) {
        folder.add('/');
    } else {
        folder.append(path, static_cast<std::size_t>(slash - path));
    }
}

} // namespace

const char* error_text(int error) { return std::strerror(error); }

void note_arguments(int /*argc*/, char* /*argv*/[]) {}

unsigned processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Honours a CPU affinity narrower than the machine. The fixed-size set can be too small for a
    // very large system; the call then fails and the count of online processors is used.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

double now() {
    // The zero point is arbitrary, so only differences between two calls mean anything; a change
    // of the system's date does not move a deadline made from it.
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The result points into the environment itself, so it holds only until that variable is changed.
const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Folders usually carry the execute bit too, so access() alone would accept them.
bool is_program(const char* path) { return regular_file(path) && ::access(path, X_OK) == 0; }

bool find_program(const char* name, bytes& found) {
    found.clear();
    if (std::strchr(name, '/') != nullptr) {
        found.add(name);
        return is_program(found.c_str());
    }
    // Read with getenv rather than environment(): a PATH that is set but empty counts as one empty
    // entry, the current folder, while an unset one takes the default list.
    const char* path = std::getenv("PATH");
    if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const char* end = std::strchr(path, ':');
        // With PATH "/usr/bin::/bin" and the name "x", the candidates are "/usr/bin/x", "./x" and
        // "/bin/x", in that order.
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - path) : std::strlen(path);
        found.clear();
        // An empty entry is the current folder.
        if (length == 0) {
            found.add('.');
        } else {
            found.append(path, length);
        }
        found.add('/');
        found.add(name);
        if (is_program(found.c_str())) return true;
        if (end == nullptr) return false;
        path = end + 1;
    }
}

bool own_folder(const char* argv0, bytes& folder) {
    char link[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
    if (n > 0) {
        link[n] = '\0';
        copy_folder_of(link, folder);
        return true;
    }
    // No /proc: the name it was started by, with its folder, or as PATH found it.
    if (argv0 == nullptr || *argv0 == '\0') return false;
    if (std::strchr(argv0, '/') != nullptr) {
        copy_folder_of(argv0, folder);
        return true;
    }
    bytes found;
    if (!find_program(argv0, found)) return false;
    copy_folder_of(found.c_str(), folder);
    return true;
}

bool current_folder(bytes& folder) {
    folder.reserve(4096);
    for (;;) {
        // The first pass offers at least 4096 bytes; each ERANGE doubles that, to 8192 and so on.
        // Any other error ends the loop, with folder holding no usable path.
        folder.resize(folder.size() < 4096 ? 4096 : folder.size());
        if (::getcwd(folder.data(), folder.size()) != nullptr) {
            folder.resize(std::strlen(folder.data()));
            return true;
        }
        if (errno != ERANGE) return false;
        folder.resize(folder.size() * 2);
    }
}

const char* hashpin_file_name() { return "hashpin"; }

bool file_size(const char* name, std::uint64_t& size) {
    struct stat st {};
    if (::stat(name, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool make_temporary_folder(bytes& path, int& error) {
    const char* base = environment("TMPDIR");
    path.clear();
    path.add(base != nullptr ? base : "/tmp");
    // "/var/tmp/" becomes "/var/tmp", while a lone "/" is kept.
    if (path.size() > 1 && path[path.size() - 1] == '/') path.resize(path.size() - 1);
    const std::size_t base_size = path.size();
    path.add("/hashpin-tree.XXXXXX");
    // mkdtemp writes the chosen letters over the X's in path's own buffer, so path names the new
    // folder afterwards. The folder is open to its owner only.
    if (::mkdtemp(const_cast<char*>(path.c_str())) == nullptr) {
        error = errno;
        path.resize(base_size);
        return false;
    }
    return true;
}

bool stamps_of(const char* path, file_stamps& stamps) {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    // Reached only on success: after a failure the caller's stamps are as they were, so known is
    // not reset here.
    stamps = stamps_of_status(st);
    return true;
}

// Unlike now(), this clock can jump when the date is set, so it suits comparison with file stamps
// and not the measuring of time spent.
void wall_clock(std::int64_t& seconds, std::uint32_t& nanoseconds) {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    seconds = static_cast<std::int64_t>(t.tv_sec);
    nanoseconds = static_cast<std::uint32_t>(t.tv_nsec);
}

bool remove_file(const char* path, int& error) {
    if (::unlink(path) == 0) return true;
    error = errno;
    return false;
}

bool remove_folder(const char* path, int& error) {
    // Failures to open the folder or to remove an entry are not reported on their own: whatever
    // stays behind makes the rmdir below fail, and its error is the one returned.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // On success the stream owns fd and closedir closes it; only when fdopendir fails is fd
        // closed directly.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
        } else {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    ::unlinkat(::dirfd(dir), entry->d_name, 0);
                }
            }
            ::closedir(dir);
        }
    }
    if (::rmdir(path) == 0) return true;
    error = errno;
    return false;
}

namespace {

// Writes all of data to fd; false with error set.
bool write_all(int fd, const char* data, std::size_t size, int& error) {
    // Counts interrupted writes in a row: 4095 are retried and the 4096th is returned as EINTR, so
    // the loop cannot spin forever.
    int interruptions = 0;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR && ++interruptions < 4096) continue;
        interruptions = 0;
        // A write of 0 bytes sets no errno and makes no progress, so it is turned into EIO instead
        // of being tried again.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        // A short write is normal: when 4 of 10 bytes go out, the next turn starts at the fifth
        // with 6 left.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the folder that holds path, so that a rename in it lasts.
void sync_folder_of(const char* path) {
    bytes folder;
    copy_folder_of(path, folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename has already happened by now, so a failure to flush the folder is not
    // passed on.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool write_file(const char* path, const char* data, std::size_t size, int& error) {
    // O_EXCL makes an existing name fail with EEXIST rather than be overwritten; mode 0600 keeps
    // the file to its owner.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (!write_all(fd, data, size, error)) {
        ::close(fd);
        return false;
    }
    // Some file systems report a failed write only here.
    if (::close(fd) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

bool append_to_file(const char* path, const char* data, std::size_t size, int& error) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool good = write_all(fd, data, size, error);
    // close stands first in the condition so that it runs even after a failed write; good then
    // keeps the earlier error from being replaced. After EINTR Linux has already released the
    // descriptor, so it is not closed again.
    if (::close(fd) != 0 && good && errno != EINTR) {
        error = errno;
        good = false;
    }
    return good;
}

bool replace_file(const char* from, const char* to, int& error) {
    // Readers of to see either the old file or the new one, never a mixture. Both names must be on
    // one file system, else this fails with EXDEV.
    if (std::rename(from, to) != 0) {
        error = errno;
        return false;
    }
    // Only the folder's entry is flushed here; the contents of from must have been flushed before,
    // as file_writer::finish does with flush::yes.
    sync_folder_of(to);
    return true;
}

// Gives pthread_create the signature it wants; as a friend it may call the private side_work::run.
struct side_work_entry {
    static void* run(void* self) {
        side_work::run(static_cast<side_work*>(self));
        return nullptr;
    }
};

void side_work::start(work what, void* context) {
    // Set before the thread exists, because it reads both fields as soon as it runs. One object
    // holds one thread: call wait() before starting again.
    what_ = what;
    context_ = context;
    // The thread's id is kept in an integer, so that the header needs no pthread.h; this checks
    // that it fits.
    static_assert(sizeof(pthread_t) <= sizeof thread_);
    pthread_t thread{};
    // With no thread to be had, the work is done right here and running_ stays false, so wait()
    // has nothing to join.
    if (pthread_create(&thread, nullptr, side_work_entry::run, this) != 0) {
        what(context);
        return;
    }
    std::memcpy(&thread_, &thread, sizeof thread);
    running_ = true;
}

void side_work::wait() {
    // Makes a second wait() harmless, such as the destructor's after an explicit one.
    if (!running_) return;
    pthread_t thread{};
    std::memcpy(&thread, &thread_, sizeof thread);
    pthread_join(thread, nullptr);
    running_ = false;
}

file_writer::~file_writer() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool file_writer::create(const char* path, int& error, flush to_disk) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Set only on success, so after a failed create the destructor has nothing to close. A writer
    // still open must be finished before create is called again, since this overwrites its
    // descriptor.
    handle_ = fd;
    to_disk_ = to_disk;
    return true;
}

bool file_writer::write(const char* data, std::size_t size, int& error) const {
    const int fd = static_cast<int>(handle_);
    if (!write_all(fd, data, size, error)) return false;
#if defined(__linux__)
    // What is written so far starts on its way to the disk, so that the
    // flush at the end has only the last of it to wait for.
    if (to_disk_ == flush::yes) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool file_writer::finish(int& error) {
    const int fd = static_cast<int>(handle_);
    // Given up first, so that the destructor cannot close the same number again after the system
    // has handed it to another file.
    handle_ = -1;
    bool good = true;
    if (to_disk_ == flush::yes && ::fsync(fd) != 0) {
        error = errno;
        good = false;
    }
    if (::close(fd) != 0 && good && errno != EINTR) {
        error = errno;
        good = false;
    }
    return good;
}

file_reader::~file_reader() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool file_reader::open(const char* path, int& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    handle_ = fd;
    return true;
}

bool file_reader::read(char* data, std::size_t size, std::size_t& got, int& error) const {
    // One successful read may give fewer bytes than asked for, so callers go on until got is 0.
    // Only interrupted reads are repeated here, up to the 4096th, which is returned as an error.
    for (int interruptions = 0;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), data, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR || ++interruptions == 4096) {
            error = errno;
            return false;
        }
    }
}

mapped_file::~mapped_file() {
    if (handle_ != nullptr) ::munmap(handle_, size_);
}

bool mapped_file::open(const char* path, int& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is opened without a mapping and view() is
    // empty.
    if (size_ > 0) {
        // The mapping outlives the descriptor, which is closed below. The file must not be
        // shortened while mapped: touching a page past its new end raises SIGBUS.
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            error = errno;
            // Keeps view() from pairing a null pointer with a length.
            size_ = 0;
            ::close(fd);
            return false;
        }
        handle_ = mapped;
        data_ = static_cast<const char*>(mapped);
    }
    ::close(fd);
    return true;
}

namespace {

// The read end of a pipe whose write end is closed: an input that is empty
// at once, with no /dev/null needed (an empty root has none). Made once,
// kept open, never inherited but as a child's standard input.
int empty_input(int& error) {
    static int read_end = -1;
    if (read_end >= 0) return read_end;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    ::close(ends[1]);
    read_end = ends[0];
    return read_end;
}

} // namespace

bool start(const start_request& request, process& started, int& error) {
    int no_input = -1;
    if (request.input == nullptr) {
        no_input = empty_input(error);
        if (no_input < 0) return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (request.input != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 0, request.input, O_RDONLY, 0);
    } else {
        // The copy made as descriptor 0 does not carry the close-on-exec flag, so the child keeps
        // its input while the pipe's own descriptor closes.
        posix_spawn_file_actions_adddup2(&actions, no_input, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, request.output, O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, request.errors, O_WRONLY | O_CREAT | O_APPEND, 0600);
    // A group of its own; every signal as it would be for a program started
    // afresh, none blocked.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Handlers fall back to the default in a new program anyway, but an ignored signal stays
    // ignored; without this the child would inherit the SIGPIPE setting of catch_interruptions().
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // 0 makes the child the leader of a group numbered by its own pid, which is what lets
    // ask_to_stop and force_to_stop signal -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    // The vector is the child's, unchanged: posix_spawn takes it as char* const[].
    const int result =
        ::posix_spawn(&pid, request.program, &actions, &attributes, const_cast<char* const*>(request.argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of leaving it in errno.
    if (result != 0) {
        error = result;
        return false;
    }
    started.id = pid;
    return true;
}

std::size_t argument_room() {
    long limit = ::sysconf(_SC_ARG_MAX);
    if (limit <= 0) limit = 128 * 1024;
    // The environment shares the room.
    std::size_t environment_size = 0;
    // Each variable costs its text, a terminator and a pointer: "A=1" takes 3 + 1 + 8 = 12 bytes
    // on a 64-bit system.
    for (char** e = environ; *e != nullptr; ++e) environment_size += std::strlen(*e) + 1 + sizeof(char*);
    const std::size_t total = static_cast<std::size_t>(limit) / 2;
    // Compared before subtracting, since the unsigned difference would wrap with a large
    // environment. A limit of 2097152 and an environment of 4000 leave 1048576 - 4000 - 4096 =
    // 1040480, which the cap below cuts to 262144.
    const std::size_t room = total > environment_size + 4096 ? total - environment_size - 4096 : 4096;
    constexpr std::size_t most = 256 * 1024;
    return room < most ? room : most;
}

// 131071 bytes, the last byte of the 131072 being left for the terminator.
std::size_t longest_argument() {
    // Linux takes no argument of more than 32 pages.
    return 32 * 4096 - 1;
}

void ask_to_stop(process p) {
    const auto pid = static_cast<pid_t>(p.id);
    // A negative pid signals the whole group; if that fails, the process alone is tried. p must
    // come from start() and not yet have been returned by wait_for_any: the default id of -1 would
    // aim at other processes, and a reaped number may be reused.
    if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
}

void force_to_stop(process p) {
    const auto pid = static_cast<pid_t>(p.id);
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

bool wait_for_any(double timeout_seconds, process& ended, exit_info& how) {
    const double deadline = timeout_seconds >= 0 ? now() + timeout_seconds : 0;
    for (;;) {
        int status = 0;
        // Asked before caught_signal is looked at, so processes that have ended are still reported
        // after an interruption, one per call. Several ends can share one SIGCHLD, so the caller's
        // next call asks again before it sleeps.
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            ended.id = pid;
            how.signalled = WIFSIGNALED(status);
            how.code = how.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
            return true;
        }
        if (caught_signal != 0) return false;
        int wait_ms = -1;
        if (timeout_seconds >= 0) {
            const double left = deadline - now();
            if (left <= 0) return false;
            // Rounded up: with 0.0004 s left, plain truncation would give 0 ms and the loop would
            // spin until the deadline.
            wait_ms = static_cast<int>(left * 1000) + 1;
        }
        pollfd watch{wake_pipe[0], POLLIN, 0};
        // A child that ends between waitpid and poll has already left its byte in the pipe, so
        // poll returns at once and no end is missed. A poll cut short by a signal just goes round
        // again.
        if (::poll(&watch, 1, wait_ms) > 0) drain_wake_pipe();
    }
}

void catch_interruptions() {
    // The pipe is made before any handler is installed, and once only. Its ends are made
    // non-blocking because a handler must not stall on a full pipe.
    if (wake_pipe[0] < 0 && ::pipe(wake_pipe) == 0) {
        for (const int fd : wake_pipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume by themselves where the system allows it, and a child
    // that is merely stopped, not ended, causes no wake-up.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    action.sa_handler = on_child;
    ::sigaction(SIGCHLD, &action, nullptr);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_interruption;
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the program started (a job in the background
        // of a shell without job control) stays ignored.
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
    // A reader that went away is a failed write, reported after the cleanup.
    (void)::signal(SIGPIPE, SIG_IGN);
}

// To be called before anything that needs cleaning up is made: until then on_interruption leaves
// through _exit, which runs no destructors.
void hold_interruptions() { exit_at_once = 0; }

int interrupted() { return caught_signal; }

} // namespace tree::sys

#endif
