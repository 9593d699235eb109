#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

std::string visible(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else if (c < 32 || c >= 127) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Opens a pseudo-terminal whose two ends are closed across exec, with the
// modes that adjust sets. False when there is none to be had.
template <typename Adjust>
bool open_terminal(int& master, int& slave, Adjust adjust) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    termios mode{};
    bool good = tcgetattr(slave, &mode) == 0;
    if (good) {
        adjust(mode);
        good = tcsetattr(slave, TCSANOW, &mode) == 0 && fcntl(master, F_SETFD, FD_CLOEXEC) == 0 &&
               fcntl(slave, F_SETFD, FD_CLOEXEC) == 0 && fcntl(master, F_SETFL, O_NONBLOCK) == 0;
    }
    if (!good) {
        close(master);
        close(slave);
    }
    return good;
}

// While the child runs: types `typed` onto in_master and collects in seen what
// arrives on out_master (either may be -1), until the child has ended and
// out_master has given everything (a read of it fails with EIO once the last
// slave descriptor is closed). Draining as it goes, so that a child that
// writes much never waits on a full terminal. Closes both masters.
bool converse(pid_t child, int in_master, std::string_view typed, int out_master, std::string& seen, int& status,
              rusage& usage) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool ended = false;
    bool good = true;
    while (good && (!ended || out_master >= 0)) {
        pollfd watch[2] = {{out_master, POLLIN, 0}, {typed.empty() ? -1 : in_master, POLLOUT, 0}};
        if (poll(watch, 2, 20) < 0 && errno != EINTR) good = false;
        if (watch[0].revents != 0) {
            char chunk[4096];
            const ssize_t n = read(out_master, chunk, sizeof chunk);
            if (n > 0) {
                seen.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(out_master);
                out_master = -1;
            }
        }
        if (watch[1].revents != 0) {
            const ssize_t n = write(in_master, typed.data(), typed.size());
            if (n > 0) {
                typed.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                typed = {}; // the terminal is gone: no one is left to read the rest
            }
        }
        if (!ended) {
            const pid_t done = wait4(child, &status, WNOHANG, &usage);
            if (done == child) {
                ended = true;
            } else if (done < 0) {
                good = false;
            } else if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
            }
        }
    }
    if (out_master >= 0) close(out_master);
    if (in_master >= 0) close(in_master);
    return good && ended;
}

// Makes a pipe whose ends are closed across exec and whose end `nonblocking`
// (0 the reading end, 1 the writing end) does not block.
bool open_pipe(int (&ends)[2], int nonblocking) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    if (fcntl(ends[nonblocking], F_SETFL, fcntl(ends[nonblocking], F_GETFL) | O_NONBLOCK) == 0) return true;
    close(ends[0]);
    close(ends[1]);
    return false;
}

// The pause before the other end of a late pipe is served.
void pause_a_while() { poll(nullptr, 0, 300); }

// Writes all of bytes on fd, which blocks, with SIGPIPE ignored meanwhile: a
// program that stopped reading fails its test, not the suite.
void write_all_of(int fd, std::string_view bytes) {
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    sigaction(SIGPIPE, &old, nullptr);
}

// Reads two descriptors to their ends, as they come.
void drain(int first, std::string& into_first, int second, std::string& into_second) {
    pollfd watch[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    std::string* into[2] = {&into_first, &into_second};
    while (watch[0].fd >= 0 || watch[1].fd >= 0) {
        if (poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (watch[k].fd < 0 || watch[k].revents == 0) continue;
            char piece[65536];
            const ssize_t n = read(watch[k].fd, piece, sizeof piece);
            if (n > 0) {
                into[k]->append(piece, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(watch[k].fd);
                watch[k].fd = -1;
            }
        }
    }
}

} // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void PrintTo(const run_result& r, std::ostream* os) {
    *os << "\n--- status " << r.status << "\n--- out:\n" << visible(r.out) << "\n--- err:\n" << visible(r.err) << "\n";
}

void e2e::SetUp() {
    char pattern[] = "/tmp/hashpin-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

namespace {

// Stops every process still working in folder: the parts of a hashpin-tree
// that a test killed, which run on by themselves (and, under an emulator, a
// part whose start was cut short can spin instead of ending).
void stop_processes_in(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stol(pid) == ::getpid()) continue;
        std::error_code unreadable;
        const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", unreadable).string();
        if (!unreadable && (cwd == folder || cwd.starts_with(folder + "/"))) ::kill(std::stoi(pid), SIGKILL);
    }
}

} // namespace

bool pseudo_terminals() {
    static const bool available = [] {
        int master = -1;
        int slave = -1;
        if (!open_terminal(master, slave, [](termios&) {})) return false;
        close(master);
        close(slave);
        return true;
    }();
    return available;
}

void e2e::TearDown() {
    stop_processes_in(dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::remove_all(dir_ + ".bin", ignored);
}

void e2e::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
}

const char* wrapper() {
    const char* command = std::getenv("HASHPIN_WRAPPER");
    return command != nullptr && *command != '\0' ? command : nullptr;
}

namespace {

// In a build for another processor (64-bit ARM), the emulator that runs its
// programs, this suite among them (HASHPIN_EMULATOR, from CMake); null in a
// native build. Every run() starts hashpin through it.
const char* emulator() {
#if defined(HASHPIN_EMULATOR)
    return HASHPIN_EMULATOR;
#else
    return nullptr;
#endif
}

const char* windows_command(bool tree = false) {
    const char* command = std::getenv(tree ? "HASHPIN_TREE_WINDOWS_COMMAND" : "HASHPIN_WINDOWS_COMMAND");
    return command != nullptr && *command != '\0' ? command : nullptr;
}

// The program a run starts.
const char* binary_of(const invocation& how) {
#if defined(HASHPIN_TREE_BINARY)
    if (how.tree) return HASHPIN_TREE_BINARY;
#endif
    return how.tree ? "hashpin-tree-not-built" : HASHPIN_BINARY;
}

std::vector<std::string> words_of(const char* command) {
    std::vector<std::string> words;
    std::istringstream split(command);
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string windows_name_of(const char* command) {
    if (command == nullptr) return {};
    std::string name = "Z:" + std::filesystem::absolute(words_of(command).back()).lexically_normal().string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

} // namespace

bool windows_target() { return windows_command() != nullptr; }
bool windows_tree_target() { return windows_command(true) != nullptr; }

// Wine hands a program started by a Linux path its full DOS path on drive
// Z:, with backslashes, as element 0 of its argument vector.
std::string windows_program_name() { return windows_name_of(windows_command()); }

std::string e2e::why_not_as_nobody() const {
    if (getuid() != 0) return "needs root, to run the program as nobody";
    invocation tree;
    tree.tree = true;
    for (const char* binary : {binary_of(invocation{}), binary_of(tree)}) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(access(binary, X_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::string("the user nobody cannot run ") + binary + " (a folder above it is closed to others)";
        }
    }
    return {};
}

run_result e2e::run(const invocation& how, long* peak_rss_kib) const {
    const std::string in_path = dir_ + "/.stdin";
    const std::string out_path = dir_ + "/.stdout";
    const std::string err_path = dir_ + "/.stderr";
    {
        std::ofstream in(in_path, std::ios::binary);
        in.write(how.input.data(), static_cast<std::streamsize>(how.input.size()));
    }
    // Under a wrapper the program is found through PATH by argv0, so that it
    // still sees argv0 as given (an argv0 with a slash cannot be kept).
    std::vector<std::string> words;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    auto set_env = [&environment](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&name](const std::string& e) { return e.starts_with(name); });
        environment.push_back(entry);
    };
    const char* binary = binary_of(how);
    const std::string argv0 = how.tree && how.argv0 == "hashpin" ? "hashpin-tree" : how.argv0;
    if (windows_command(how.tree) != nullptr) {
        // Wine chooses element 0; the invocation's argv0 takes its place in
        // the output below.
        words = words_of(windows_command(how.tree));
    } else if (const char* command = wrapper()) {
        words = words_of(command);
        const std::string bin = dir_ + ".bin";
        std::filesystem::create_directories(bin);
        if (argv0.find('/') == std::string::npos && !std::filesystem::is_symlink(bin + "/" + argv0)) {
            std::filesystem::create_symlink(binary, bin + "/" + argv0);
        }
        const char* old_path = std::getenv("PATH");
        set_env("PATH=" + bin + (old_path != nullptr ? ":" + std::string(old_path) : ""));
        words.push_back(argv0.find('/') == std::string::npos ? argv0 : binary);
    } else if (const char* emulating = emulator()) {
        // qemu's -0 sets element 0, so that any argv0 is kept as given.
        words = words_of(emulating);
        words.insert(words.end(), {"-0", argv0, binary});
    }
    for (const auto& entry : how.env) set_env(entry);

    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    if (words.empty()) argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : how.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Output: bytes as written. Input: one read per line, every other byte data.
    int out_master = -1;
    int out_slave = -1;
    if (how.terminal_output &&
        !open_terminal(out_master, out_slave, [](termios& m) { m.c_oflag &= ~static_cast<tcflag_t>(OPOST); })) {
        return {};
    }
    int in_master = -1;
    int in_slave = -1;
    if (how.terminal_input && !open_terminal(in_master, in_slave, [](termios& m) {
            m.c_lflag |= ICANON;
            m.c_lflag &= ~static_cast<tcflag_t>(ISIG | ECHO | IEXTEN);
            m.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
        })) {
        if (out_master >= 0) {
            close(out_master);
            close(out_slave);
        }
        return {};
    }

    int broken_pipe = -1;
    if (how.stdout_broken_pipe) {
        int ends[2];
        if (pipe(ends) != 0) return {};
        close(ends[0]);
        broken_pipe = ends[1];
    }
    int late_in[2] = {-1, -1};
    if (how.late_nonblocking_input && !open_pipe(late_in, 0)) return {};
    int late_out[2] = {-1, -1};
    int late_err[2] = {-1, -1};
    if (how.late_nonblocking_output && (!open_pipe(late_out, 1) || !open_pipe(late_err, 1))) return {};
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(120);
        if (how.open_files > 0) {
            const rlimit limit{static_cast<rlim_t>(how.open_files), static_cast<rlim_t>(how.open_files)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(123);
        }
        if (how.as_nobody && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(124);
        }
        auto redirect = [](const std::string& file, int flags, int target) {
            const int fd = open(file.c_str(), flags, 0644);
            if (fd < 0 || dup2(fd, target) < 0) _exit(121);
            if (fd != target) close(fd);
        };
        if (in_slave >= 0) {
            if (dup2(in_slave, STDIN_FILENO) < 0) _exit(121);
        } else if (late_in[0] >= 0) {
            if (dup2(late_in[0], STDIN_FILENO) < 0) _exit(121);
        } else if (how.close_stdin) {
            close(STDIN_FILENO);
        } else {
            redirect(how.stdin_path.value_or(in_path), O_RDONLY, STDIN_FILENO);
        }
        if (late_out[1] >= 0) {
            if (dup2(late_out[1], STDOUT_FILENO) < 0 || dup2(late_err[1], STDERR_FILENO) < 0) _exit(121);
        } else if (out_slave >= 0) {
            if (dup2(out_slave, STDOUT_FILENO) < 0) _exit(121);
        } else if (how.close_stdout) {
            close(STDOUT_FILENO);
        } else if (broken_pipe >= 0) {
            if (dup2(broken_pipe, STDOUT_FILENO) < 0) _exit(121);
            close(broken_pipe);
            signal(SIGPIPE, SIG_DFL);
        } else {
            redirect(how.stdout_path.value_or(out_path), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        }
        if (how.merged || out_slave >= 0) {
            if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(122);
        } else if (late_err[1] < 0) {
            redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        }
        if (words.empty()) {
            execve(binary, argv.data(), envp.data());
        } else {
            execvpe(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    if (broken_pipe >= 0) close(broken_pipe);
    for (const int slave : {out_slave, in_slave}) {
        if (slave >= 0) close(slave);
    }
    run_result r;
    for (const int end : {late_in[0], late_out[1], late_err[1]}) {
        if (end >= 0) close(end);
    }
    if (late_in[1] >= 0) {
        pause_a_while();
        write_all_of(late_in[1], *how.late_nonblocking_input);
        close(late_in[1]);
    }
    if (late_out[0] >= 0) {
        pause_a_while();
        drain(late_out[0], r.out, late_err[0], r.err);
    }
    int status = 0;
    rusage usage{};
    if (out_master >= 0 || in_master >= 0) {
        if (!converse(child, in_master, how.terminal_input.value_or(""), out_master, r.out, status, usage)) return r;
    } else if (wait4(child, &status, 0, &usage) != child) {
        return r;
    }
    if (peak_rss_kib != nullptr) *peak_rss_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!how.terminal_output && !how.close_stdout && !how.stdout_path && !how.stdout_broken_pipe &&
        !how.late_nonblocking_output) {
        r.out = read_file(out_path);
    }
    if (!how.merged && !how.terminal_output && !how.late_nonblocking_output) r.err = read_file(err_path);
    if (windows_command(how.tree) != nullptr) {
        const std::string name = windows_name_of(windows_command(how.tree));
        replace_all(r.out, name, argv0);
        replace_all(r.err, name, argv0);
    }
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

std::string digest_line(const std::string& digest, char marker, const std::string& name) {
    return digest + " " + marker + name + "\r\n";
}

bool have_md5sum() { return std::system("command -v md5sum >/dev/null 2>&1") == 0; }

std::string md5sum_of(const std::string& file_path) {
    std::string command = "md5sum -b '" + file_path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char text[33] = {};
    const std::size_t n = fread(text, 1, 32, pipe);
    pclose(pipe);
    return std::string(text, n);
}
