// Generate mode and the command line, end to end.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "text_model.h"

namespace {

const std::string& abc = abc_digest;
const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";     // ""
const std::string lf_pair = "dd8c6a395b5dd36c56d23275028f526c";   // "a\nb\n"
const std::string crlf_pair = "59b0d7772f0561efb95518f3cb8abc60"; // "a\r\nb\r\n"
const std::string ab = "187ef4436122d1cc2f40dc2b92f0eba0";        // "ab"
const std::string ab_z_cd = "27ef77aa6cc2ab6158cf739886a7d55f";   // "ab\x1a" "cd"

struct generate_case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    run_result want;
};

class generate : public e2e {
protected:
    void SetUp() override {
        e2e::SetUp();
        write_file("abc.txt", "abc");
        write_file("crlf.txt", "a\r\nb\r\n");
        write_file("ctrlz", std::string("ab\x1a"
                                        "cd",
                                        5));
        write_file("empty", "");
        write_file("-", "abc");
        write_file("-b", "abc");
        ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
        // Names that a list line cannot carry, although the files exist.
        write_file("a\nb", "abc");
        write_file("m\x1a", "abc");
        ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
        make_socket(path("sock"));
    }

    static void make_socket(const std::string& where) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(where.size(), sizeof address.sun_path);
        where.copy(address.sun_path, where.size());
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
};

const std::string cannot_list = ": name holds a line feed or Ctrl-Z\r\n";

const std::vector<generate_case> cases = {
    // Standard input: the digits alone, in text mode whatever the options.
    {"stdin", {}, "abc", {abc + "\r\n", "", 0}},
    {"empty stdin", {}, "", {empty + "\r\n", "", 0}},
    {"stdin is text mode", {}, "a\r\nb\r\n", {lf_pair + "\r\n", "", 0}},
    {"stdin is text mode under -b", {"-b"}, "a\r\nb\r\n", {lf_pair + "\r\n", "", 0}},
    {"stdin stops at Ctrl-Z",
     {},
     std::string("ab\x1a"
                 "cd",
                 5),
     {ab + "\r\n", "", 0}},
    {"-v changes nothing", {"-v"}, "abc", {abc + "\r\n", "", 0}},

    // Operands.
    {"text mode operand", {"abc.txt"}, "", {digest_line(abc, ' ', "abc.txt"), "", 0}},
    {"binary mode operand", {"-b", "abc.txt"}, "", {digest_line(abc, '*', "abc.txt"), "", 0}},
    {"text mode joins CR LF",
     {"crlf.txt", "ctrlz"},
     "",
     {digest_line(lf_pair, ' ', "crlf.txt") + digest_line(ab, ' ', "ctrlz"), "", 0}},
    {"binary mode keeps every byte",
     {"-b", "crlf.txt", "ctrlz"},
     "",
     {digest_line(crlf_pair, '*', "crlf.txt") + digest_line(ab_z_cd, '*', "ctrlz"), "", 0}},
    {"grouped and repeated options", {"-vb", "-b", "empty"}, "", {digest_line(empty, '*', "empty"), "", 0}},
    {"stdin is not read with operands", {"empty"}, "abc", {digest_line(empty, ' ', "empty"), "", 0}},
    {"same operand twice",
     {"abc.txt", "abc.txt"},
     "",
     {digest_line(abc, ' ', "abc.txt") + digest_line(abc, ' ', "abc.txt"), "", 0}},
    {"second of three missing",
     {"abc.txt", "missing", "empty"},
     "",
     {digest_line(abc, ' ', "abc.txt") + digest_line(empty, ' ', "empty"), "missing: No such file or directory\r\n",
      2}},
    {"dash is a file name", {"-"}, "xyz", {digest_line(abc, ' ', "-"), "", 0}},
    {"double dash ends the options", {"--", "-b"}, "", {digest_line(abc, ' ', "-b"), "", 0}},
    {"options end at the first operand",
     {"abc.txt", "-b"},
     "",
     {digest_line(abc, ' ', "abc.txt") + digest_line(abc, ' ', "-b"), "", 0}},
    {"empty operand", {""}, "", {"", "No such file or directory\r\n", 2}},
    {"directory", {"sub", "abc.txt"}, "", {digest_line(abc, ' ', "abc.txt"), "sub: Permission denied\r\n", 2}},
    {"wildcards are not expanded",
     {"*.txt", "abc.tx?"},
     "",
     {"", "*.txt: Invalid argument\r\nabc.tx?: Invalid argument\r\n", 2}},
    {"open failures show four causes",
     {"abc.txt/x", std::string(256, 'n'), "loop", "sock", "sub/", "empty"},
     "",
     {digest_line(empty, ' ', "empty"),
      "abc.txt/x: No such file or directory\r\n" + std::string(256, 'n') +
          ": No such file or directory\r\nloop: Invalid argument\r\nsock: Invalid argument\r\nsub/: Permission "
          "denied\r\n",
      2}},
    // A name with a line feed or Ctrl-Z has no line in a list; the file is not even opened.
    {"names a list cannot carry",
     {"abc.txt", "a\nb", "m\x1a", "-b", "x*\n", "missing\x1a", "abc.txt"},
     "",
     {digest_line(abc, ' ', "abc.txt") + digest_line(abc, ' ', "-b") + digest_line(abc, ' ', "abc.txt"),
      "hashpin: can't list a\r\nb" + cannot_list + "hashpin: can't list m\x1a" + cannot_list +
          "hashpin: can't list x*\r\n" + cannot_list + "hashpin: can't list missing\x1a" + cannot_list,
      2}},
    {"names a list cannot carry, in binary mode",
     {"-b", "m\x1a", "abc.txt"},
     "",
     {digest_line(abc, '*', "abc.txt"), "hashpin: can't list m\x1a" + cannot_list, 2}},
    {"read error, and the run goes on",
     {"/proc/self/mem", "abc.txt"},
     "",
     {digest_line(abc, ' ', "abc.txt"), "hashpin: error reading /proc/self/mem\r\n", 2}},

    // Rejected command lines: nothing on standard output, status 2.
    {"illegal option", {"-x", "abc.txt"}, "", {"", "hashpin: illegal option -- x\r\n" + usage_text, 2}},
    {"illegal option after a good one",
     {"-bx", "abc.txt"},
     "",
     {"", "hashpin: illegal option -- x\r\n" + usage_text, 2}},
    {"missing option argument", {"-p"}, "", {"", "hashpin: option requires an argument -- p\r\n" + usage_text, 2}},
    {"attached option argument", {"-pfoo", "abc.txt"}, "", {"", usage_text, 2}},
    {"separate option argument", {"-p", "foo"}, "", {"", usage_text, 2}},
    {"help", {"-h"}, "", {"", usage_text, 2}},
    {"plus argument", {"+x", "abc.txt"}, "", {"", usage_text, 2}},
    {"double dash in a group", {"--b"}, "", {"", "hashpin: illegal option -- -\r\n" + usage_text, 2}},
};

TEST_F(generate, table) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.args, c.input), c.want);
    }
}

TEST_F(generate, program_name_is_argv0_as_given) {
    invocation how;
    how.argv0 = "/opt/tools/hashpin.exe";
    how.args = {"/proc/self/mem", "-q"};
    // report_open_error's line goes out at once; the program's own message waits in the buffer.
    EXPECT_EQ(run(how),
              (run_result{
                  "", "-q: No such file or directory\r\n/opt/tools/hashpin.exe: error reading /proc/self/mem\r\n", 2}));
    how.args = {"-q"};
    EXPECT_EQ(run(how).err, "/opt/tools/hashpin.exe: illegal option -- q\r\n" + usage_text);
}

// With both streams in one file: report_open_error's lines at once, each buffer when it
// fills, and at exit standard output before standard error.
TEST_F(generate, order_of_streams_in_one_file) {
    invocation how;
    how.merged = true;
    how.args = {"abc.txt", "missing", "/proc/self/mem", "abc.txt"};
    EXPECT_EQ(run(how).out, "missing: No such file or directory\r\n" + digest_line(abc, ' ', "abc.txt") +
                                digest_line(abc, ' ', "abc.txt") + "hashpin: error reading /proc/self/mem\r\n");
}

// A refused name goes through standard error's buffer, behind
// report_open_error's lines and, at exit, behind standard output.
TEST_F(generate, refused_names_in_one_file) {
    invocation how;
    how.merged = true;
    how.args = {"a\nb", "abc.txt", "missing", "m\x1a"};
    EXPECT_EQ(run(how),
              (run_result{"missing: No such file or directory\r\n" + digest_line(abc, ' ', "abc.txt") +
                              "hashpin: can't list a\r\nb" + cannot_list + "hashpin: can't list m\x1a" + cannot_list,
                          "", 2}));
}

// Standard output is written in 4096-byte pieces, counted before LF becomes
// CR LF: a report_open_error line falls exactly after the first piece.
TEST_F(generate, output_buffer_holds_4096_bytes) {
    write_file("f", "abc");
    invocation how;
    how.merged = true;
    std::string lines;
    for (int n = 0; n < 120; ++n) {
        how.args.emplace_back("f");
        lines += abc + "  f\n";
    }
    how.args.emplace_back("missing");
    auto crlf = [](const std::string& text) {
        std::string out;
        for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const run_result r = run(how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, crlf(lines.substr(0, 4096)) + "missing: No such file or directory\r\n" + crlf(lines.substr(4096)));
}

// On a terminal each call's output is out before the call returns.
TEST_F(generate, terminal_output_is_written_at_once) {
    SKIP_ON_WINDOWS("a Linux pseudo-terminal is no console to a program under wine");
    SKIP_WITHOUT_TERMINALS();
    invocation how;
    how.terminal_output = true;
    how.args = {"abc.txt", "/proc/self/mem", "missing", "abc.txt"};
    EXPECT_EQ(run(how), (run_result{digest_line(abc, ' ', "abc.txt") + "hashpin: error reading /proc/self/mem\r\n" +
                                        "missing: No such file or directory\r\n" + digest_line(abc, ' ', "abc.txt"),
                                    "", 2}));
}

// Typed on a terminal, each line is one read. In text mode a Ctrl-Z ends
// only the read it is in, and a read that begins with one is the end of the
// file; so too on a terminal opened by name, a character device. In binary
// mode a Ctrl-Z is data, and only the terminal's own end of file (Ctrl-D at
// the start of a line) ends the reads: hanging the terminal up instead makes
// the next read fail (or the open, if it comes first), a read error.
TEST_F(generate, terminal_input_ends_at_a_read_that_begins_with_ctrl_z) {
    SKIP_ON_WINDOWS("a Linux pseudo-terminal is no console to a program under wine");
    SKIP_WITHOUT_TERMINALS();
    const std::string typed = std::string("abc\x1a"
                                          "def\n") +
                              "gh\r\n" + "\x1a\n" + "never\n";
    const std::string abcgh = "34d80d4e4bbfd502f10e44a09c75d029"; // "abcgh\n"
    const std::string raw = "f3b206fab5848e6e00f0af8ad6da2bde";   // typed, every byte as it is
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string typed;
        run_result want;
    } readers[] = {
        {"standard input", {}, typed, {abcgh + "\r\n", "", 0}},
        {"/dev/stdin by name", {"/dev/stdin"}, typed, {digest_line(abcgh, ' ', "/dev/stdin"), "", 0}},
        {"/dev/stdin in binary mode",
         {"-b", "/dev/stdin"},
         typed + "\x04",
         {digest_line(raw, '*', "/dev/stdin"), "", 0}},
    };
    for (const auto& c : readers) {
        SCOPED_TRACE(c.what);
        invocation how;
        how.args = c.args;
        how.terminal_input = c.typed;
        EXPECT_EQ(run(how), c.want);
    }
}

// Binary mode agrees with md5sum on files of odd sizes; text mode agrees
// with md5sum of the same bytes after the text-mode rules.
TEST_F(generate, agrees_with_md5sum) {
    if (!have_md5sum()) GTEST_SKIP() << "md5sum not installed";
    std::string data;
    unsigned state = 1;
    for (const std::size_t size : {1U, 63U, 64U, 1023U, 1025U, 65537U, 300001U}) {
        data.resize(size);
        for (auto& c : data) {
            state = state * 1103515245U + 12345U;
            const unsigned pick = (state >> 16) % 16;
            c = pick == 0 ? '\r' : pick == 1 ? '\n' : static_cast<char>(state >> 8);
        }
        SCOPED_TRACE(size);
        write_file("raw", data);
        write_file("text", text_mode_model(data));
        EXPECT_EQ(run({"-b", "raw"}).out, digest_line(md5sum_of(path("raw")), '*', "raw"));
        EXPECT_EQ(run({"raw"}).out, digest_line(md5sum_of(path("text")), ' ', "raw"));
    }
}

} // namespace
