// Faults and hostile inputs, end to end: each is reported with its message
// and status, the run goes on past it, and nothing claims success for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/input.h"

namespace {

const std::string& abc = abc_digest;
const std::string& wrong = wrong_digest;

// A line of the verbose report: the name in its column, then the result.
std::string column(const std::string& name, std::size_t width, const std::string& result) {
    return name + std::string(width > name.size() ? width - name.size() : 0, ' ') + " " + result + "\r\n";
}

// The settings that load the fault library (fail_read.cpp) into a run and
// tell it what to do.
std::vector<std::string> fault_library(std::vector<std::string> settings) {
    settings.push_back(std::string("LD_PRELOAD=") + FAIL_READ_LIBRARY);
    // A sanitized build wants its runtime first among the libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}

// Reads of files whose names end with ".bad" fail with EIO (or the error
// named) once `after` bytes of them have been delivered.
std::vector<std::string> failing_reads(std::size_t after, const std::string& error = "EIO") {
    return fault_library({"HASHPIN_FAIL_READ_MARKER=.bad", "HASHPIN_FAIL_READ_AFTER=" + std::to_string(after),
                          "HASHPIN_FAIL_READ_ERROR=" + error});
}

// Files whose names end with ".proc" behave as the files of /proc and of file
// systems whose sizes lag: fstat says they hold 0 bytes ("zero"), about half
// of what they hold ("half"), or a given number of bytes, and each read hands
// out at most a page.
std::vector<std::string> under_reported_size(const std::string& lie) {
    return fault_library({"HASHPIN_UNDERSIZE_MARKER=.proc", "HASHPIN_UNDERSIZE=" + lie});
}

constexpr std::size_t page = 4096;
constexpr std::size_t chunk = platform::input_chunk_size; // what the reader asks of each read

std::uint64_t file_size(const std::string& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The fault strikes data.bad at data_fault bytes, and list.bad inside its
// second line, after "DIGEST  a": that much of a line must not be taken for
// an entry of file a.
const std::size_t data_fault = 1500;
const std::size_t list_fault = text_entry(abc_digest, "a").size() + 35;

class faults : public e2e {
protected:
    void SetUp() override {
        e2e::SetUp();
        write_file("a", "abc");
    }

    // Files that the fault library makes fail partway (see failing_reads).
    void write_files_that_fail() const {
        std::string data;
        while (data.size() < 3000) data += "0123456789abcdef\n";
        write_file("data.bad", data);
        write_file("list.bad", text_entry(abc, "a") + text_entry(abc, "a-and-more"));
    }

    // Names that are awkward to write and to read back: generate mode writes
    // each as it is, and check mode reads back every one of up to 254
    // characters and reports the longer ones (the verbose report is `report`).
    void round_trip(const std::vector<std::string>& names, const std::string& report) const {
        for (const auto& name : names) write_file(name, "abc");
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(binary ? "binary" : "text");
            auto args = names;
            if (binary) args.insert(args.begin(), "-b");
            std::string lines;
            for (const auto& name : names) lines += digest_line(abc, binary ? '*' : ' ', name);
            const run_result made = run(args);
            EXPECT_EQ(made, (run_result{lines, "", 0}));
            write_file("list", made.out);
            EXPECT_EQ(run({"-cv", "list"}), (run_result{"", report, 2}));
        }
    }
};

// A file or a list that fails partway through (the read errors at the very
// start, /proc/self/mem and a directory, are in the generate and check tests,
// and standard input's in the next test).
TEST_F(faults, read_error_in_the_middle) {
    write_files_that_fail();
    const run_result made = run({"data.bad"});
    ASSERT_EQ(made.status, 0) << "the file reads well without the fault";
    write_file("list", text_entry(made.out.substr(0, 32), "data.bad") + text_entry(abc, "a"));

    struct fault_case {
        const char* what;
        std::vector<std::string> args;
        std::size_t after;
        run_result want;
    };
    const std::vector<fault_case> cases = {
        {"operand",
         {"-b", "a", "data.bad", "a"},
         data_fault,
         {digest_line(abc, '*', "a") + digest_line(abc, '*', "a"), "hashpin: error reading data.bad\r\n", 2}},
        {"listed file",
         {"-cv", "list"},
         data_fault,
         {"", column("data.bad", 14, "hashpin: error reading data.bad") + column("a", 14, "OK"), 2}},
        {"list file",
         {"-cv", "list.bad"},
         list_fault,
         {"", column("a", 14, "OK") + "hashpin: error reading list.bad\r\n", 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        invocation how;
        how.args = c.args;
        how.env = failing_reads(c.after);
        EXPECT_EQ(run(how), c.want);
    }
}

// Standard input that cannot be read: a directory, closed, or failing
// partway (with an error, or with "try again" or "interrupted" for ever).
// Generate mode gives no digest. Check mode reports what it checked before
// the error, then the error, and says so when nothing was checked.
TEST_F(faults, standard_input_that_cannot_be_read) {
    write_files_that_fail();
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    const std::string read_error = "hashpin: read error on stdin\r\n";
    const std::string none = "hashpin: no files checked\r\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* failing; // read as standard input, failing partway
        std::size_t after;
        run_result directory;
        run_result closed;
        run_result fails_partway;
    } modes[] = {
        {"generate", {}, "data.bad", data_fault, {"", read_error, 2}, {"", read_error, 2}, {"", read_error, 2}},
        {"check",
         {"-c"},
         "list.bad",
         list_fault,
         {"", read_error + none, 3},
         {"", read_error + none, 3},
         {"", read_error, 2}},
        {"verbose check",
         {"-c", "-v"},
         "list.bad",
         list_fault,
         {"", read_error + none, 3},
         {"", read_error + none, 3},
         {"", column("a", 14, "OK") + read_error, 2}},
    };
    for (const auto& m : modes) {
        invocation how;
        how.args = m.args;
        how.stdin_path = path("sub");
        EXPECT_EQ(run(how), m.directory) << m.what << ", standard input a directory";
        how.stdin_path.reset();
        how.close_stdin = true;
        EXPECT_EQ(run(how), m.closed) << m.what << ", standard input closed";
        how.close_stdin = false;
        how.stdin_path = path(m.failing);
        how.env = failing_reads(m.after);
        EXPECT_EQ(run(how), m.fails_partway) << m.what << ", standard input failing partway";
        // The same, failing with "try again" on a descriptor that does not
        // block and that poll calls ready every time (a file), or with
        // "interrupted" every time: the same report, in bounded time. (Not
        // under wine, which retries such reads itself, for ever.)
        if (windows_target()) continue;
        for (const char* error : {"EAGAIN", "EINTR"}) {
            how.env = failing_reads(m.after, error);
            how.env.emplace_back("HASHPIN_NONBLOCKING_STDIN=1");
            EXPECT_EQ(run(how), m.fails_partway)
                << m.what << ", standard input that does not block, failing with " << error << " partway";
        }
    }
}

// A file that grows while it is read is digested to its end as it stood
// when the last read found it, whatever its size modulo the read buffer;
// the digest is that of the whole grown file, read once it stopped growing.
TEST_F(faults, file_that_grows_while_read) {
    // Around a quarter of a chunk, a chunk, and two chunks.
    for (const std::size_t size : {chunk / 4 - 1, chunk / 4, chunk / 4 + 1, chunk - 1, chunk, chunk + 1, 2 * chunk}) {
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (binary ? " bytes, binary" : " bytes, text"));
            std::string data;
            while (data.size() < size) data += "a line of text\r\n";
            data.resize(size);
            write_file("log.grows", data);
            const std::vector<std::string> args =
                binary ? std::vector<std::string>{"-b", "log.grows"} : std::vector<std::string>{"log.grows"};
            invocation how;
            how.args = args;
            how.env = fault_library({"HASHPIN_GROW_MARKER=.grows", "HASHPIN_GROW_BY=100"});
            const run_result growing = run(how);
            ASSERT_EQ(file_size(path("log.grows")), size + 100) << "the file did not grow";
            EXPECT_EQ(growing, run(args));
        }
    }
}

// A file whose size the system under-reports, as the files of /proc (they
// say 0 and hand out a page per read) or a file system whose size lags
// behind what it holds, is digested to its last byte all the same, and so is
// a list: the digest is that of the whole file, as an ordinary read gives it.
// The sizes told are odd, and also exact multiples of the page the reads hand
// out, where a reader that trusted the size would find its end.
TEST_F(faults, file_whose_size_is_under_reported) {
    const std::vector<std::string> lies = {"zero", "half", std::to_string(page), std::to_string(2 * page),
                                           std::to_string(chunk)};
    // Lines of 15 bytes, so that CR LF pairs straddle the pages.
    std::string lines;
    while (lines.size() < 4 * chunk + 3) lines += "line of text.\r\n";
    for (const std::size_t size :
         {std::size_t{1}, page - 1, page, page + 1, 3 * page, chunk - 1, chunk, chunk + 1, 4 * chunk + 3}) {
        write_file("f.proc", lines.substr(0, size));
        for (const bool binary : {false, true}) {
            invocation how;
            how.args = binary ? std::vector<std::string>{"-b", "f.proc"} : std::vector<std::string>{"f.proc"};
            const run_result whole = run(how);
            ASSERT_EQ(whole.status, 0) << whole.err;
            for (const auto& lie : lies) {
                // A size told that the file does not exceed is no lie.
                if (lie != "zero" && lie != "half" && size <= std::stoul(lie)) continue;
                SCOPED_TRACE(std::to_string(size) + " bytes, size " + lie + (binary ? ", binary" : ", text"));
                how.env = under_reported_size(lie);
                EXPECT_EQ(run(how), whole);
            }
        }
    }

    // A list of a few pages, naming files under the same lies: every entry is
    // checked, the last ones too, and a change near the end is found.
    std::vector<std::string> names;
    for (int n = 100; n < 300; ++n) {
        names.push_back(std::to_string(n) + ".proc");
        write_file(names.back(), "file " + std::to_string(n));
    }
    const run_result made = run(names);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_GT(made.out.size(), 2 * page);
    write_file("list.proc", made.out);
    write_file(names[190], "changed");
    std::string report;
    for (const auto& name : names) report += column(name, 14, name == names[190] ? "FAILED" : "OK");
    report += "hashpin: 1 of 200 file(s) failed MD5 check\r\n";
    for (const auto& lie : lies) {
        SCOPED_TRACE("list, size " + lie);
        invocation how;
        how.args = {"-cv", "list.proc"};
        how.env = under_reported_size(lie);
        EXPECT_EQ(run(how), (run_result{"", report, 1}));
    }
}

// The same with a real file of /proc, compared with a copy of it read to its end.
TEST_F(faults, real_proc_file_to_its_end) {
    const std::string proc = "/proc/crypto";
    const std::string first = read_file(proc);
    if (first.size() <= page) GTEST_SKIP() << proc << " cannot be read here, or holds no more than a page";
    if (read_file(proc) != first) GTEST_SKIP() << proc << " changes from read to read here";
    write_file("copy", first);
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string mode = binary ? "-b" : "-v"; // -v changes nothing in generate mode
        const char marker = binary ? '*' : ' ';
        const run_result copy = run({mode, "copy"});
        ASSERT_EQ(copy.status, 0) << copy.err;
        EXPECT_EQ(run({mode, proc}), (run_result{digest_line(copy.out.substr(0, 32), marker, proc), "", 0}));
    }
}

// A file ends only where a read finds no more data: every file costs one read
// per whole chunk it holds and one more, the read that finds its end, however
// small it is. Nothing else is asked of the system per file (no fstat).
TEST_F(faults, reads_per_file) {
    SKIP_ON_WINDOWS("wine's ReadFile reads a file again after a short read, until it has the count asked for or "
                    "finds the end, so the reads counted beneath it are wine's, not the program's");
    const std::vector<std::size_t> sizes = {0, 1, page - 1, chunk - 1, chunk, chunk + 1, 2 * chunk};
    std::vector<std::string> names;
    for (const std::size_t size : sizes) {
        names.push_back("s" + std::to_string(size) + ".count");
        write_file(names.back(), std::string(size, 'x'));
    }
    write_file("list.count", text_entry(abc, "a"));
    struct mode_case {
        const char* what;
        std::vector<std::string> args;
    };
    std::vector<std::string> binary_args = names;
    binary_args.insert(binary_args.begin(), "-b");
    const mode_case modes[] = {{"text", names}, {"binary", binary_args}, {"check", {"-c", "list.count"}}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.what);
        std::remove(path("calls").c_str());
        invocation how;
        how.args = m.args;
        how.env = fault_library({"HASHPIN_COUNT_READS_MARKER=.count", "HASHPIN_COUNT_READS_LOG=" + path("calls")});
        ASSERT_EQ(run(how).status, 0);
        std::ifstream log(path("calls"));
        std::map<std::string, std::size_t> calls;
        for (std::string line; std::getline(log, line);) {
            ++calls[line.substr(0, line.find(' ')) + " " + line.substr(line.find_last_of("/\\") + 1)];
        }
        if (m.args[0] == "-c") {
            EXPECT_EQ(calls, (std::map<std::string, std::size_t>{{"read list.count", 2}}));
            continue;
        }
        for (std::size_t n = 0; n < names.size(); ++n) {
            EXPECT_EQ(calls["read " + names[n]], (sizes[n] + chunk - 1) / chunk + 1) << names[n];
            EXPECT_EQ(calls["fstat " + names[n]], 0U) << names[n];
        }
    }
}

// The limit on open files bites: the operand, the list, or a file that the
// list names cannot be opened, and each is reported as such.
TEST_F(faults, too_many_open_files) {
    SKIP_ON_WINDOWS("the limit would bind wine's own files before the program's");
    if (wrapper() != nullptr) GTEST_SKIP() << "the wrapper keeps the limit on open files to itself";
    write_file("list", text_entry(abc, "a"));
    const std::string too_many = ": Too many open files\r\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int spare; // files the program may open
        run_result want;
    } cases[] = {
        {"operands", {"a", "a"}, 0, {"", "a" + too_many + "a" + too_many, 2}},
        {"list", {"-c", "list"}, 0, {"", "list" + too_many, 2}},
        {"listed file",
         {"-cv", "list"},
         1,
         {"", column("a", 14, "hashpin: can't open a") + "hashpin: no files checked\r\n", 3}},
        {"enough for both", {"-cv", "list"}, 2, {"", column("a", 14, "OK"), 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        invocation how;
        how.args = c.args;
        how.env = fault_library({"HASHPIN_SPARE_DESCRIPTORS=" + std::to_string(c.spare)});
        // LeakSanitizer's check at exit opens files of /proc, which the limit
        // refuses: it would fail the run for a leak it could not look for.
        for (auto& entry : how.env) {
            if (entry.starts_with("ASAN_OPTIONS=")) entry += ":detect_leaks=0";
        }
        EXPECT_EQ(run(how), c.want);
    }
}

// Standard streams that do not block (O_NONBLOCK, which a parent may leave on
// a pipe it hands over) and whose other end comes late: the program waits
// for them as for any other, reads and writes every byte, and succeeds.
TEST_F(faults, nonblocking_standard_streams) {
    // More than a pipe holds, each way.
    std::string list;
    std::string report;
    for (int n = 0; n < 4000; ++n) {
        list += text_entry(abc, "a");
        report += column("a", 14, "OK");
    }
    std::vector<std::string> many(3000, "a");
    std::string lines;
    for (std::size_t n = 0; n < many.size(); ++n) lines += digest_line(abc, ' ', "a");
    std::string text;
    while (text.size() < 200000) text += "a line of text\r\n";
    write_file("text", text);
    const std::string text_digest = run({"text"}).out.substr(0, 32);
    const std::string stdin_line = text_digest + "\r\n";

    invocation how;
    how.late_nonblocking_input = text;
    EXPECT_EQ(run(how), (run_result{stdin_line, "", 0})) << "generate, standard input";
    how.args = {"-cv"};
    how.late_nonblocking_input = list;
    EXPECT_EQ(run(how), (run_result{"", report, 0})) << "check, the list on standard input";
    how.late_nonblocking_input.reset();
    how.late_nonblocking_output = true;
    how.args = many;
    EXPECT_EQ(run(how), (run_result{lines, "", 0})) << "generate, standard output";
    write_file("list", list);
    how.args = {"-cv", "list"};
    EXPECT_EQ(run(how), (run_result{"", report, 0})) << "check, standard error";
}

// Standard output that takes nothing: closed, full (/dev/full), or a pipe
// whose reader is gone. Generate mode reports the failed write and ends with
// status 2, unless SIGPIPE ends it first, as it ends other tools; what went
// to standard error at once is there either way. Check mode writes nothing on
// standard output, so its report and status do not change. Windows has no
// SIGPIPE: there a write to a pipe without a reader fails, as one to a closed
// descriptor does.
TEST_F(faults, standard_output_that_takes_nothing) {
    write_file("list", text_entry(wrong, "a") + text_entry(abc, "a"));
    const std::string missing = "missing: No such file or directory\r\n";
    const std::string write_error = "hashpin: write error on stdout\r\n";
    const std::string check_failed = "hashpin: MD5 check failed for 'a'\r\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        run_result closed;
        run_result full;
        run_result broken_pipe;
    } modes[] = {
        {"generate",
         {"a", "missing", "a"},
         {"", missing + write_error, 2},
         {"", missing + write_error, 2},
         {"", missing, 128 + SIGPIPE}},
        {"generate from standard input", {}, {"", write_error, 2}, {"", write_error, 2}, {"", "", 128 + SIGPIPE}},
        {"check", {"-c", "list"}, {"", check_failed, 1}, {"", check_failed, 1}, {"", check_failed, 1}},
    };
    for (const auto& m : modes) {
        invocation how;
        how.args = m.args;
        how.close_stdout = true;
        EXPECT_EQ(run(how), m.closed) << m.what << ", standard output closed";
        how.close_stdout = false;
        how.stdout_path = "/dev/full";
        EXPECT_EQ(run(how), m.full) << m.what << ", standard output full";
        how.stdout_path.reset();
        how.stdout_broken_pipe = true;
        EXPECT_EQ(run(how), windows_target() ? m.closed : m.broken_pipe) << m.what << ", standard output a broken pipe";
    }
}

// An open failure's line goes out at once and whole, even when it is longer
// than the 1 KiB it is put together in: before the digest lines that wait in
// standard output's buffer, and as the name of a list.
TEST_F(faults, open_failure_line_over_1_kib_comes_out_whole) {
    std::string name;
    while (name.size() < 1500) name += "d/"; // there is no directory d
    name += "x";
    const std::string line = name + ": No such file or directory\r\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"between two operands", {"a", name, "a"}, line + digest_line(abc, ' ', "a") + digest_line(abc, ' ', "a")},
        {"list", {"-c", name}, line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        invocation how;
        how.args = c.args;
        how.merged = true;
        EXPECT_EQ(run(how), (run_result{c.out, "", 2}));
    }
}

// A name with a wildcard character is never opened, even when a file has
// exactly that name.
TEST_F(faults, wildcard_names_are_not_opened_even_when_they_exist) {
    write_file("x*", "abc");
    write_file("y?", text_entry(abc, "a"));
    EXPECT_EQ(run({"x*", "a", "y?"}),
              (run_result{digest_line(abc, ' ', "a"), "x*: Invalid argument\r\ny?: Invalid argument\r\n", 2}));
    // A leading "*" after the marker is part of the name, never a second
    // marker: "DIGEST **a" names "*a", not the file a.
    write_file("list", text_entry(abc, "x*") + text_entry(abc, "a") + binary_entry(abc, "y?") +
                           binary_entry(abc, "*a") + text_entry(abc, "*a"));
    EXPECT_EQ(
        run({"-c", "list"}),
        (run_result{
            "",
            "hashpin: can't open x*\r\nhashpin: can't open y?\r\nhashpin: can't open *a\r\nhashpin: can't open *a\r\n",
            2}));
    EXPECT_EQ(run({"-c", "y?"}), (run_result{"", "y?: Invalid argument\r\n", 2}));
}

// Lists that are not what generate mode writes: each costs only its own lines.
TEST_F(faults, hostile_lists) {
    std::string junk;
    std::uint32_t state = 7;
    while (junk.size() < 65536) {
        state = state * 1103515245U + 12345U;
        const auto byte = static_cast<char>(state >> 23);
        if (byte != '\x1a') junk += byte; // Ctrl-Z would end the list here
    }
    const std::string nul(1, '\0');
    // Twelve lines of 93 bytes that end in CR alone are one line of 1116
    // bytes, read as a piece of 1023 (eleven entries: a name far too long,
    // reported) and a piece of 93, whose name is the 58 characters and the CR.
    const std::string name58(58, 'n');
    std::string cr_only;
    for (int n = 0; n < 12; ++n) cr_only += abc + "  " + name58 + "\r";
    // The first piece of an over-long line holds a name of 1023 - 34 characters.
    auto too_long = [](const std::string& name) { return "hashpin: can't check " + name + ": name too long\r\n"; };

    const struct {
        const char* what;
        std::string list;
        run_result want;
    } cases[] = {
        {"binary junk, then a good line", junk + "\n" + text_entry(abc, "a"), {"", column("a", 14, "OK"), 0}},
        {"NUL bytes",
         nul + abc.substr(1) + "  a\n" + abc.substr(0, 10) + nul + abc.substr(11) + "  a\n" + abc + nul + " a\n" + abc +
             "  a" + nul + "\n" + abc + " " + nul + "a\n" + text_entry(abc, "a"),
         // The message shows the line up to its NUL byte, the line feed not included.
         {"", "hashpin: unrecognized line: " + abc + " " + column("a", 14, "OK"), 0}},
        {"a line of 10 MB",
         abc + "  " + std::string(10 << 20, 'a') + "\n" + text_entry(abc, "a"),
         {"", too_long(std::string(989, 'a')) + column("a", 14, "OK"), 2}},
        {"CR-only line ends",
         cr_only,
         {"",
          too_long(cr_only.substr(34, 989)) + column(name58 + "\r", 14, "hashpin: can't open " + name58 + "\r") +
              "hashpin: no files checked\r\n",
          3}},
    };
    write_file(name58, "abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("list", c.list);
        EXPECT_EQ(run({"-cv", "list"}), c.want);
    }
}

// The check run keeps only fixed-size state: a list of 100,000 entries, or
// one with a 10 MB line, needs no more memory than a list of 10.
TEST_F(faults, memory_stays_flat_over_long_lists) {
    auto write_list = [this](const std::string& name, int entries, std::size_t long_line) {
        // Written piece by piece: the test process stays small, and so does
        // the child that it forks.
        std::ofstream out(path(name), std::ios::binary);
        if (long_line > 0) {
            const std::string piece(1 << 16, 'a');
            out << abc << "  ";
            for (std::size_t n = 0; n < long_line; n += piece.size()) out << piece;
            out << "\n";
        }
        for (int n = 1; n < entries; ++n) out << text_entry(abc, "a");
        out << text_entry(wrong, "a");
        ASSERT_TRUE(out.good());
    };
    write_list("short", 10, 0);
    write_list("long", 100000, 0);
    write_list("wide", 10, 10 << 20);

    // The verbose report shows that every entry was read and counted; the
    // 10 MB line is reported as a name too long to check.
    auto report = [](int entries, bool long_line) {
        std::string err;
        if (long_line) err = "hashpin: can't check " + std::string(989, 'a') + ": name too long\r\n";
        for (int n = 1; n < entries; ++n) err += column("a", 14, "OK");
        return run_result{"",
                          err + column("a", 14, "FAILED") + "hashpin: 1 of " + std::to_string(entries) +
                              " file(s) failed MD5 check\r\n",
                          long_line ? 2 : 1};
    };
    // Every run before any report is built, and the longest report read
    // last: the peak of a forked child includes what the test process holds.
    long short_peak = 0;
    long wide_peak = 0;
    long long_peak = 0;
    invocation how;
    how.args = {"-cv", "short"};
    const run_result short_run = run(how, &short_peak);
    how.args = {"-cv", "wide"};
    const run_result wide_run = run(how, &wide_peak);
    how.args = {"-cv", "long"};
    const run_result long_run = run(how, &long_peak);
    EXPECT_EQ(short_run, report(10, false));
    EXPECT_EQ(wide_run, report(10, true));
    EXPECT_EQ(long_run, report(100000, false));
    if (wrapper() != nullptr) GTEST_SKIP() << "the peak would be the wrapper's";
    // A little more of the buffers is touched by a long list than by a short one.
    const long slack_kib = 512;
    EXPECT_LE(long_peak, short_peak + slack_kib) << "KiB, 100,000 entries against 10";
    EXPECT_LE(wide_peak, short_peak + slack_kib) << "KiB, a 10 MB line against none";
}

TEST_F(faults, awkward_names_round_trip) {
    const std::string n254(254, 'n');
    const std::string n255(255, 'm'); // written, but too long for the reader
    // (A name with a leading "*" cannot be opened at all: see the wildcard test.)
    round_trip({"with space", " lead", "!#$%&'()+,;=@[]^`{}~", n254, n255},
               column("with space", 14, "OK") + column(" lead", 14, "OK") + column("!#$%&'()+,;=@[]^`{}~", 20, "OK") +
                   column(n254, 254, "OK") + "hashpin: can't check " + n255 + ": name too long\r\n");
}

// Names that only a Linux file system holds as they are.
TEST_F(faults, awkward_linux_names_round_trip) {
    SKIP_ON_WINDOWS("a Windows file name holds no control character, loses a trailing space, and reaches the "
                    "program in the ANSI code page, where bytes that are not UTF-8 become '?'");
    const std::string n255(255, 'm');
    round_trip({"tail ", "\xff\xfe\x80 bytes", "tab\tname", "cr\rinside", "ends in cr\r", n255},
               column("tail ", 14, "OK") + column("\xff\xfe\x80 bytes", 14, "OK") + column("tab\tname", 14, "OK") +
                   column("cr\rinside", 14, "OK") + column("ends in cr\r", 14, "OK") + "hashpin: can't check " + n255 +
                   ": name too long\r\n");
}

// A sparse file of `size` bytes, zero but for some marks.
struct sparse_mark {
    std::uint64_t offset;
    std::string bytes;
};

bool write_sparse(const std::string& file, std::uint64_t size, const std::vector<sparse_mark>& marks) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool good = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& m : marks) {
        good = good && pwrite(fd, m.bytes.data(), m.bytes.size(), static_cast<off_t>(m.offset)) ==
                           static_cast<ssize_t>(m.bytes.size());
    }
    return close(fd) == 0 && good;
}

class large_file : public e2e {};

// Beyond 4 GiB the byte count needs more than 32 bits. The file is sparse and
// made the same way every time, so its digests were computed once, with
// md5sum: of the file itself for binary mode, and for text mode of a second
// sparse file holding what text mode delivers (one CR LF pair less, nothing
// from the Ctrl-Z on). Check mode reads files through the same code, so two
// passes over 4 GiB (about 20 s) are enough.
TEST_F(large_file, beyond_4_gib) {
    const std::uint64_t gib4 = std::uint64_t{1} << 32;
    const std::uint64_t size = gib4 + 4096;
    // Every mark stands between zero bytes; the CR LF pair straddles 4 GiB.
    const std::vector<sparse_mark> marks = {
        {1000, "x"},
        {gib4 - 300, "y"},
        {gib4 - 1, "\r\n"},
        {gib4 + 200, "\rz"},
        {size - 8, "end\x1a"
                   "tail"},
    };
    const std::string binary_digest = "2629c2f711edfbcacd6d6f36691ff738";
    const std::string text_digest = "4dc7432026d4d4c0c8fbdcd1eac180ff";
    ASSERT_TRUE(write_sparse(path("big"), size, marks));

    EXPECT_EQ(run({"big"}), (run_result{digest_line(text_digest, ' ', "big"), "", 0}));
    EXPECT_EQ(run({"-b", "big"}), (run_result{digest_line(binary_digest, '*', "big"), "", 0}));
}

} // namespace
