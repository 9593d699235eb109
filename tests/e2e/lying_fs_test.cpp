// Files on a real file system that lies: a FUSE mount (lying_fs.cpp) whose
// files keep the size they had when first looked up, however they grow, and
// hand out a page per read. Every byte is digested all the same, in both
// modes, and a list on such a mount is read to its end. Files on it that
// answer "try again" (EAGAIN) although they do not block, or "interrupted"
// (EINTR) every time, are read errors that end in bounded time, with the
// program's own messages, while reads that are interrupted now and then are
// retried unseen; the same goes for standard output on such a file. A
// program that retried for ever would be killed by the mount after 100,000
// vain answers, and fail its test rather than hang it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuse_mount.h"
#include "harness.h"
#include "platform/input.h"

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t chunk = platform::input_chunk_size;

// A line of the verbose report: the name in its column, then the result.
std::string column(const std::string& name, std::size_t width, const std::string& result) {
    return name + std::string(width > name.size() ? width - name.size() : 0, ' ') + " " + result + "\r\n";
}

// Text with CR LF pairs across the page boundaries, exactly `size` bytes.
std::string lines_of(std::size_t size, const std::string& line = "line of text.\r\n") {
    std::string text;
    while (text.size() < size) text += line;
    text.resize(size);
    return text;
}

class lying_mount : public e2e {
protected:
    void SetUp() override {
        e2e::SetUp();
        ASSERT_EQ(mkdir(path("back").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("mnt").c_str(), 0755), 0);
#if defined(LYING_FS_PROGRAM)
        const std::string skip =
            fuse_.mount(LYING_FS_PROGRAM, nullptr, path("back"), path("mnt"), path("lying_fs.log"));
#else
        const std::string skip =
            fuse_.mount(nullptr, LYING_FS_MISSING, path("back"), path("mnt"), path("lying_fs.log"));
#endif
        if (!skip.empty()) GTEST_SKIP() << skip;
    }

    void TearDown() override {
        EXPECT_TRUE(fuse_.unmount()) << "could not unmount " << path("mnt");
        e2e::TearDown();
    }

    // A file in the backing folder whose size the mount will report from now
    // on, whatever is added to it later.
    void write_looked_up(const std::string& name, const std::string& bytes) const {
        write_file("back/" + name, bytes);
        struct stat st {};
        ASSERT_EQ(stat(path("mnt/" + name).c_str(), &st), 0) << name;
        ASSERT_EQ(static_cast<std::size_t>(st.st_size), bytes.size()) << name;
    }

    void append(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path("back/" + name), std::ios::binary | std::ios::app);
        out << bytes;
        ASSERT_TRUE(out.good()) << name;
    }

    // The digest of the file as the backing folder holds it, whole.
    std::string digest_of(const std::string& name, bool binary) const {
        const run_result r = binary ? run({"-b", "back/" + name}) : run({"back/" + name});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(0, 32);
    }

private:
    fuse_mount fuse_;
};

// Files that the mount says are a page, two pages and a chunk long, each
// grown past that: generate mode digests them whole, in both modes, and
// check mode finds that a list made before they grew no longer matches.
TEST_F(lying_mount, files_are_read_past_their_reported_size) {
    const std::vector<std::size_t> sizes = {page, 2 * page, chunk};
    std::vector<std::string> names;
    std::string old_list;
    for (const std::size_t size : sizes) {
        names.push_back(std::to_string(size));
        names.back().insert(0, 1, 'f');
        write_looked_up(names.back(), lines_of(size));
        old_list += text_entry(digest_of(names.back(), false), "mnt/" + names.back());
        std::string tail = "a tail written after the file was first looked up\r\n";
        tail += lines_of(11808);
        append(names.back(), tail);
    }
    write_looked_up("same", "abc");
    old_list += text_entry(abc_digest, "mnt/same");

    std::string text_lines;
    std::string binary_lines;
    std::vector<std::string> args;
    for (const auto& name : names) {
        text_lines += digest_line(digest_of(name, false), ' ', "mnt/" + name);
        binary_lines += digest_line(digest_of(name, true), '*', "mnt/" + name);
        args.push_back("mnt/" + name);
        if (have_md5sum()) {
            EXPECT_EQ(md5sum_of(path("mnt/" + name)), digest_of(name, true)) << name;
        }
    }
    EXPECT_EQ(run(args), (run_result{text_lines, "", 0}));
    args.insert(args.begin(), "-b");
    EXPECT_EQ(run(args), (run_result{binary_lines, "", 0}));

    write_file("old.md5", old_list);
    std::string report;
    for (const auto& name : names) report += "hashpin: MD5 check failed for 'mnt/" + name + "'\r\n";
    EXPECT_EQ(run({"-c", "old.md5"}), (run_result{"", report, 1}));
}

// A list on the mount that grew after it was first looked up, at exactly two
// pages: every entry is checked, the ones added later too, and a mismatch
// among them is found.
TEST_F(lying_mount, list_is_read_past_its_reported_size) {
    write_file("a", "abc");
    std::string first = text_entry(abc_digest, "a");
    const std::string filler = "this line is not a digest line and is skipped\n";
    while (first.size() + filler.size() <= 2 * page) first += filler;
    first += std::string(2 * page - first.size() - 1, 'x') + "\n";
    ASSERT_EQ(first.size(), 2 * page);
    write_looked_up("list", first);
    std::string later;
    for (int n = 0; n < 200; ++n) later += text_entry(abc_digest, "a");
    later += text_entry(wrong_digest, "a");
    append("list", later);

    std::string report;
    for (int n = 0; n < 202; ++n) {
        report += "a              ";
        report += n == 201 ? "FAILED\r\n" : "OK\r\n";
    }
    report += "hashpin: 1 of 202 file(s) failed MD5 check\r\n";
    EXPECT_EQ(run({"-cv", "mnt/list"}), (run_result{"", report, 1}));
    EXPECT_EQ(run({"-c", "mnt/list"}), (run_result{"", "hashpin: MD5 check failed for 'a'\r\n", 1}));
}

// The files that answer with errors (their names say how, lying_fs.cpp),
// each with the same text as back/t, three pages long. "Try again" from a
// file that does not block is an error however often it would be answered:
// at the first read, a later one, or once only. "Interrupted" is an error
// when it never ends, and unseen when each read meets it a few times.
struct failing_file {
    const char* name;
    bool fails;
};
const std::vector<failing_file> failing_files = {
    {"t.eagain-from-0", true}, {"t.eagain-from-4096", true}, {"t.eagain-times-1", true},
    {"t.eintr-from-0", true},  {"t.eintr-times-5", false},
};

class failing_mount : public lying_mount {
protected:
    void SetUp() override {
        lying_mount::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SKIP_ON_WINDOWS("wine retries reads and writes that say EAGAIN or EINTR itself, for ever, and hashpin.exe "
                        "never sees them");
        const std::string text = lines_of(3 * page, "a line of text\r\n");
        write_file("back/t", text);
        for (const auto& f : failing_files) write_file(std::string("back/") + f.name, text);
        write_file("a", "abc");
    }

    static std::string error_reading(const std::string& name) { return "hashpin: error reading " + name + "\r\n"; }
};

// Generate mode, in both modes, over every failing file between two good
// ones: each failing file gets its message, the others their lines, status 2.
// The same files as standard input (read as text either way) give the
// message of standard input.
TEST_F(failing_mount, files_that_answer_try_again_or_interrupted) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "-b" : "text mode");
        const char marker = binary ? '*' : ' ';
        const std::string t_digest = digest_of("t", binary);
        std::vector<std::string> args = {"a"};
        std::string out = digest_line(abc_digest, marker, "a");
        std::string err;
        for (const auto& f : failing_files) {
            const std::string name = std::string("mnt/") + f.name;
            args.push_back(name);
            if (f.fails) {
                err += error_reading(name);
            } else {
                out += digest_line(t_digest, marker, name);
            }
        }
        args.emplace_back("a");
        out += digest_line(abc_digest, marker, "a");
        if (binary) args.insert(args.begin(), "-b");
        EXPECT_EQ(run(args), (run_result{out, err, 2}));
    }

    const std::string t_digest = digest_of("t", false);
    for (const auto& f : failing_files) {
        invocation how;
        how.stdin_path = path(std::string("mnt/") + f.name);
        const run_result want =
            f.fails ? run_result{"", "hashpin: read error on stdin\r\n", 2} : run_result{t_digest + "\r\n", "", 0};
        EXPECT_EQ(run(how), want) << f.name << " as standard input";
    }
}

// A file whose every open is interrupted cannot be opened: said as any other
// failed open, and the run goes on (rather than trying for ever, until
// lying_fs kills it).
TEST_F(failing_mount, a_file_whose_open_is_interrupted_for_ever) {
    write_file("back/t.eintr-opening", "t");
    const std::string a_line = digest_line(abc_digest, '*', "a");
    EXPECT_EQ(run({"-b", "a", "mnt/t.eintr-opening", "a"}),
              (run_result{a_line + a_line, "mnt/t.eintr-opening: Invalid argument\r\n", 2}));
    write_file("list", binary_entry(abc_digest, "mnt/t.eintr-opening") + binary_entry(abc_digest, "a"));
    EXPECT_EQ(run({"-c", "list"}), (run_result{"", "hashpin: can't open mnt/t.eintr-opening\r\n", 2}));
}

// Check mode over a list of the failing files, text and binary entries in
// turn, with and without -v: each failing file is an error reading it, the
// others are checked, status 2.
TEST_F(failing_mount, listed_files_that_answer_try_again_or_interrupted) {
    const std::string digests[] = {digest_of("t", false), digest_of("t", true)};
    std::string list = text_entry(abc_digest, "a");
    std::string quiet;
    std::string verbose = column("a", 14, "OK");
    std::size_t width = 14;
    bool binary = false;
    for (const auto& f : failing_files) {
        const std::string name = std::string("mnt/") + f.name;
        list += binary ? binary_entry(digests[1], name) : text_entry(digests[0], name);
        binary = !binary;
        width = std::max(width, name.size());
        quiet += f.fails ? error_reading(name) : "";
        verbose += column(name, width, f.fails ? "hashpin: error reading " + name : "OK");
    }
    write_file("list", list);
    EXPECT_EQ(run({"-c", "list"}), (run_result{"", quiet, 2}));
    EXPECT_EQ(run({"-cv", "list"}), (run_result{"", verbose, 2}));
}

// A list on the mount that answers with errors: one whose first read fails
// checks nothing; one whose second read fails has its first page checked;
// one interrupted now and then is checked whole. The same lists as standard
// input.
TEST_F(failing_mount, list_that_answers_try_again_or_interrupted) {
    // Three pages of entries; the first page holds first_checked's whole.
    std::string list;
    std::string first_checked;
    std::string all_checked;
    while (list.size() < 3 * page) {
        list += text_entry(abc_digest, "a");
        all_checked += column("a", 14, "OK");
        if (list.size() <= page) first_checked = all_checked;
    }
    const std::string none = "hashpin: no files checked\r\n";
    const struct {
        const char* name;
        std::string checked; // the report of the entries checked
        int status;
    } lists[] = {
        {"list.eagain-from-0", "", 3},
        {"list.eagain-from-4096", first_checked, 2},
        {"list.eintr-from-0", "", 3},
        {"list.eintr-times-5", all_checked, 0},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        write_file(std::string("back/") + l.name, list);
        const std::string name = std::string("mnt/") + l.name;
        const std::string failed = l.status == 0 ? "" : error_reading(name) + (l.status == 3 ? none : "");
        EXPECT_EQ(run({"-cv", name}), (run_result{"", l.checked + failed, l.status}));
        invocation how;
        how.args = {"-cv"};
        how.stdin_path = path(name);
        const std::string stdin_failed =
            l.status == 0 ? "" : "hashpin: read error on stdin\r\n" + std::string(l.status == 3 ? none : "");
        EXPECT_EQ(run(how), (run_result{"", l.checked + stdin_failed, l.status})) << "standard input";
    }
}

// Standard output a file on the mount whose writes answer "try again" or
// "interrupted" (although it does not block): from the first write, from the
// second, always, or now and then. The lines that were written are there, a
// failed write is the program's write error with status 2, and writes
// interrupted now and then put every line out.
TEST_F(failing_mount, standard_output_that_answers_try_again_or_interrupted) {
    std::vector<std::string> args;
    std::string lines;
    std::string put; // the lines as the program puts them, before each LF goes out as CR LF
    while (lines.size() < 3 * page) {
        args.emplace_back("a");
        lines += digest_line(abc_digest, ' ', "a");
        put += abc_digest + "  a\n";
    }
    // The first write: standard output's first full buffer of 4096 bytes.
    std::string first_write;
    for (const char c : put.substr(0, 4096)) {
        if (c == '\n') first_write += '\r';
        first_write += c;
    }
    const std::string write_error = "hashpin: write error on stdout\r\n";
    const struct {
        const char* name;
        std::string written;
        run_result want;
    } outputs[] = {
        {"out.eagain-from-0", "", {"", write_error, 2}},  {"out.eagain-from-4096", first_write, {"", write_error, 2}},
        {"out.eagain-times-1", "", {"", write_error, 2}}, {"out.eintr-from-0", "", {"", write_error, 2}},
        {"out.eintr-times-5", lines, {"", "", 0}},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        write_file(std::string("back/") + o.name, "old contents");
        invocation how;
        how.args = args;
        how.stdout_path = path(std::string("mnt/") + o.name);
        EXPECT_EQ(run(how), o.want);
        EXPECT_EQ(read_file(path(std::string("back/") + o.name)), o.written);
    }
}

} // namespace
