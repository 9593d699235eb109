// Runs the built hashpin as a real process in a temporary directory and
// collects its standard output, standard error and exit status.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + the signal that ended the process

    bool operator==(const run_result&) const = default;
};

void PrintTo(const run_result& r, std::ostream* os);

struct invocation {
    std::vector<std::string> args;          // after the program name
    std::string input;                      // standard input's bytes
    std::optional<std::string> stdin_path;  // or standard input from this path
    std::optional<std::string> stdout_path; // or standard output to this path (such as /dev/full)
    bool close_stdin = false;
    bool close_stdout = false;
    bool stdout_broken_pipe = false; // a pipe whose reading end is closed; SIGPIPE at its default action
    std::vector<std::string> env;    // NAME=value entries added to the environment
    bool merged = false;             // 2>&1 into one file; the bytes come back in out
    // Standard output and standard error on one pseudo-terminal that passes the
    // bytes on as the program wrote them (no output processing); they come back
    // in out, as with merged. Takes the place of the other standard output options.
    bool terminal_output = false;
    // Standard input from a pseudo-terminal onto which these bytes are typed.
    // It is in canonical mode with signals, echo, extensions, CR to LF and flow
    // control off: each line typed (up to an LF) is one read, and a Ctrl-Z is a
    // byte like another to the terminal driver. Ctrl-D, DEL and Ctrl-U keep
    // their meaning to the line editor.
    std::optional<std::string> terminal_input;
    // Standard input a pipe that does not block (O_NONBLOCK on the program's
    // end), onto which these bytes are written only after a pause, so that
    // the program's first reads find it empty.
    std::optional<std::string> late_nonblocking_input;
    // Standard output and standard error pipes that do not block, read only
    // after a pause, so that a program writing more than a pipe holds finds
    // them full. Takes the place of the other standard output options.
    bool late_nonblocking_output = false;
    std::string argv0 = "hashpin";
    // Runs hashpin-tree (HASHPIN_TREE_BINARY) rather than hashpin; argv0 is
    // then "hashpin-tree" unless set.
    bool tree = false;
    // Run by root: the program runs as the user nobody, whom file permissions bind.
    bool as_nobody = false;
    // A lower limit on the program's open files (RLIMIT_NOFILE), when not 0.
    long open_files = 0;
};

class e2e : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a file in the temporary directory (the working directory of every run).
    void write_file(const std::string& name, const std::string& bytes) const;
    // The temporary directory itself.
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // With peak_rss_kib, also the child's peak resident set size (ru_maxrss).
    // A run on a pseudo-terminal that has not ended after a minute is killed
    // (status 128 + SIGKILL), so that a program that waits for more typing
    // fails its test instead of hanging it.
    run_result run(const invocation& how, long* peak_rss_kib = nullptr) const;
    // Why a run with as_nobody cannot be made here, or empty when it can:
    // it needs root, and the user nobody must be able to run the programs (a
    // build inside a folder closed to others, such as root's home or one of
    // mktemp -d, is out of nobody's reach).
    std::string why_not_as_nobody() const;
    run_result run(std::vector<std::string> args, std::string input = {}) const {
        invocation how;
        how.args = std::move(args);
        how.input = std::move(input);
        return run(how);
    }

private:
    std::string dir_;
};

// HASHPIN_WRAPPER, when set (such as "valgrind -q"), is the command that every
// run() starts hashpin under.
const char* wrapper();

// HASHPIN_TREE_WINDOWS_COMMAND, likewise, for hashpin-tree.exe.
bool windows_tree_target();

// HASHPIN_WINDOWS_COMMAND, when set, is the command that runs the Windows
// build in place of HASHPIN_BINARY: the words of a command prefix, the last
// of them the path of hashpin.exe (such as "build-windows/wine-run
// /abs/build-windows/hashpin.exe"). The program then sees as its element 0
// the name that wine gives it, windows_program_name(); run() puts the
// invocation's argv0 in its place in what the program wrote, so that every
// expected text holds for both builds. Cases that need what only Linux
// offers are skipped with SKIP_ON_WINDOWS.
bool windows_target();
std::string windows_program_name();
#define SKIP_ON_WINDOWS(reason)                                                                                        \
    do {                                                                                                               \
        if (windows_target()) GTEST_SKIP() << "not on Windows: " << (reason);                                          \
    } while (false)

// Whether a pseudo-terminal can be opened here (a fresh chroot without
// /dev/pts has none); the cases that need one are skipped, saying why.
bool pseudo_terminals();
#define SKIP_WITHOUT_TERMINALS()                                                                                       \
    do {                                                                                                               \
        if (!pseudo_terminals()) GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)";       \
    } while (false)

// Digests and texts that many tests share.
inline const std::string abc_digest = "900150983cd24fb0d6963f7d28e17f72"; // "abc"
inline const std::string wrong_digest = "00000000000000000000000000000000";
inline const std::string usage_text = "usage: hashpin [-bv] [-c [file]] | [file...]\r\n"
                                      "Generates or checks MD5 Message Digests\r\n"
                                      "    -c  check message digests (default is generate)\r\n"
                                      "    -v  verbose, print file names when checking\r\n"
                                      "    -b  read files in binary mode\r\n"
                                      "The input for -c should be the list of message digests and file names\r\n"
                                      "that is printed on stdout by this program when it generates digests.\r\n";

// List lines as a list file holds them (LF line ends).
inline std::string text_entry(const std::string& digest, const std::string& name) {
    return digest + "  " + name + "\n";
}
inline std::string binary_entry(const std::string& digest, const std::string& name) {
    return digest + " *" + name + "\n";
}

// What a generate-mode line looks like on the way out.
std::string digest_line(const std::string& digest, char marker, const std::string& name);

// A whole file's bytes ("" when it cannot be read).
std::string read_file(const std::string& path);

// The md5sum tool, when the machine has it (for comparing with a second implementation).
bool have_md5sum();
std::string md5sum_of(const std::string& file_path);
