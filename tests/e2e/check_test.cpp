// Check mode end to end: the report on standard error and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Feeds digest lists to the program's -c mode and compares what comes back with exact expected
// text, CR LF line ends included. The fixture writes a few small files before each test. A table
// of lists against those files covers the entry formats, the name limit and the verbose report,
// and one test runs it. The other tests vary where the list comes from, make it unreadable, or
// take it from generate mode and md5sum. Within a test the order of statements matters: later runs
// use the files and lists that earlier ones left or overwrote.
const std::string& abc = abc_digest;
// This and crlf_pair are the digests of one file, crlf.txt, as text mode and as binary mode read
// it. An entry with the digest of the other mode therefore fails, which shows which mode the file
// was read in.
const std::string lf_pair = "dd8c6a395b5dd36c56d23275028f526c";   // "a\nb\n"
const std::string crlf_pair = "59b0d7772f0561efb95518f3cb8abc60"; // "a\r\nb\r\n"
const std::string& wrong = wrong_digest;
// Longer than the verbose report's starting column of 14, so listing it widens the column to 20
// for the lines after it.
const std::string long_name = "twenty-char-name.txt"; // 20 characters
// Names at the reader's limit: 254 characters are checked, longer ones reported.
const std::string n254(254, 'n');
// Linux file systems commonly allow 255 bytes in a name, so SetUp can create this file, and its
// report comes from the reader's own limit, not from a missing file.
const std::string n255(255, 'n');
// Too long for a usual Linux file system too, so no file is written for it; the report has to come
// before any attempt to open it.
const std::string n300(300, 'n');
std::string too_long(const std::string& name) { return "hashpin: can't check " + name + ": name too long\r\n"; }

// One run of the table. The expected standard output is not a field, since the test requires it to
// be empty in each case.
struct check_case {
    const char* what;
    std::vector<std::string> options; // before the list's name
    std::string list;                 // written to "list" and named last
    std::string err;
    // 0 when all that was checked matched, 1 for a mismatch, 2 when a listed file could not be
    // checked, even beside a mismatch, and 3 when no file was checked at all. An unrecognized line
    // leaves the status as it is.
    int status;
};

class check : public e2e {
protected:
    void SetUp() override {
        e2e::SetUp();
        write_file("a", "abc");
        write_file("b", "abc");
        write_file(long_name, "abc");
        write_file(n254, "abc");
        // The content matches abc, so only the length of the name can keep an entry with that
        // digest from passing.
        write_file(n255, "abc");
        write_file("crlf.txt", "a\r\nb\r\n");
        // Gives the cases a directory to name where a file is expected. A fatal failure here keeps
        // the test body from running.
        ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    }

    // Runs hashpin in the temporary directory through the shell.
    int shell(const std::string& command) const {
        // The braces put the whole command under the redirections, and && keeps it from running
        // elsewhere if cd fails. The result is the wait status of system(), not the plain exit
        // code, so callers compare it only with 0.
        return std::system(("cd '" + path("") + "' && { " + command + "; } >/dev/null 2>&1").c_str());
    }
};

// The cases only read the fixture's files, so their order is free. The 989 in some of them comes
// from the reader taking a line in pieces of at most 1023 bytes: the digest's 32 and two more
// characters leave 1023 - 34 = 989 for the name. The rest of such a line is passed over without a
// message. In verbose lines the name is padded to the column and one space follows: "a" at width
// 14 has 13 + 1 = 14 spaces, and after a name of 254 it has 253 + 1 = 254. The closing count
// covers only files that were digested, so missing and too-long ones are left out of both numbers.
const std::vector<check_case> cases = {
    {"all match: silence",
     {"-c"},
     text_entry(abc, "a") + binary_entry(crlf_pair, "crlf.txt") + text_entry(lf_pair, "crlf.txt"),
     "",
     0},
    {"CR LF list", {"-c"}, abc + "  a\r\n" + abc + " *b\r\n", "", 0},
    {"mismatch", {"-c"}, text_entry(wrong, "a") + text_entry(abc, "b"), "hashpin: MD5 check failed for 'a'\r\n", 1},
    {"missing file", {"-c"}, text_entry(abc, "a") + text_entry(abc, "missing"), "hashpin: can't open missing\r\n", 2},
    {"mismatch and missing",
     {"-c"},
     text_entry(wrong, "a") + text_entry(abc, "missing"),
     "hashpin: MD5 check failed for 'a'\r\nhashpin: can't open missing\r\n",
     2},
    {"directory", {"-c"}, text_entry(abc, "sub") + text_entry(abc, "a"), "hashpin: can't open sub\r\n", 2},
    {"wildcard name", {"-c"}, text_entry(abc, "?") + text_entry(abc, "a"), "hashpin: can't open ?\r\n", 2},
    {"read error",
     {"-c"},
     text_entry(abc, "/proc/self/mem") + text_entry(abc, "a"),
     "hashpin: error reading /proc/self/mem\r\n",
     2},
    {"every file missing",
     {"-c"},
     text_entry(abc, "x") + binary_entry(abc, "y"),
     "hashpin: can't open x\r\nhashpin: can't open y\r\nhashpin: no files checked\r\n",
     3},
    {"empty list", {"-c"}, "", "hashpin: no files checked\r\n", 3},
    {"no digest lines", {"-c"}, "hello\n" + abc + "\n", "hashpin: no files checked\r\n", 3},
    {"unrecognized line",
     {"-c"},
     abc + " a\n" + text_entry(abc, "b"),
     "hashpin: unrecognized line: " + abc + " a\r\n",
     0},
    // The line as read, up to its line feed or a NUL byte: without a line
    // feed there, the next message follows on the same line.
    {"unrecognized line cut at a NUL",
     {"-c"},
     abc + " a" + std::string(1, '\0') + "x\n" + text_entry(wrong, "b"),
     "hashpin: unrecognized line: " + abc + " ahashpin: MD5 check failed for 'b'\r\n",
     1},
    {"unrecognized first piece of a long line",
     {"-c"},
     abc + " x" + std::string(1100, 'y') + "\n" + text_entry(wrong, "b"),
     "hashpin: unrecognized line: " + abc + " x" + std::string(989, 'y') + "hashpin: MD5 check failed for 'b'\r\n",
     1},
    {"unrecognized last line without a line feed",
     {"-cv"},
     text_entry(wrong, "b") + abc + " a",
     "b              FAILED\r\nhashpin: unrecognized line: " + abc + " ahashpin: 1 of 1 file(s) failed MD5 check\r\n",
     1},
    {"text entry read in text mode",
     {"-c"},
     text_entry(crlf_pair, "crlf.txt"),
     "hashpin: MD5 check failed for 'crlf.txt'\r\n",
     1},
    {"binary entry read in binary mode",
     {"-c"},
     binary_entry(lf_pair, "crlf.txt"),
     "hashpin: MD5 check failed for 'crlf.txt'\r\n",
     1},
    {"-b reads text entries in binary mode", {"-c", "-b"}, text_entry(crlf_pair, "crlf.txt"), "", 0},
    {"-b after -c in one group",
     {"-cb"},
     text_entry(lf_pair, "crlf.txt"),
     "hashpin: MD5 check failed for 'crlf.txt'\r\n",
     1},
    {"file listed twice",
     {"-c", "-v"},
     text_entry(wrong, "a") + text_entry(wrong, "a"),
     "a              FAILED\r\na              FAILED\r\nhashpin: 2 of 2 file(s) failed MD5 check\r\n",
     1},
    {"last line without a line feed", {"-c"}, text_entry(abc, "a") + abc + "  b", "", 0},
    {"last line without a line feed, wrong",
     {"-c"},
     abc + "  crlf.txt",
     "hashpin: MD5 check failed for 'crlf.txt'\r\n",
     1},
    {"NUL in a name is never opened short",
     {"-c"},
     abc + "  a" + std::string(1, '\0') + "x\n",
     "hashpin: no files checked\r\n",
     3},
    {"Ctrl-Z ends the list", {"-c"}, text_entry(abc, "a") + "\x1a" + text_entry(abc, "missing"), "", 0},

    // A name too long to check is reported, never passed over in silence.
    {"names of 254 and 255",
     {"-c"},
     text_entry(abc, n254) + binary_entry(wrong, n255) + text_entry(abc, "a"),
     too_long(n255),
     2},
    {"name of 300 alone", {"-c"}, text_entry(abc, n300), too_long(n300) + "hashpin: no files checked\r\n", 3},
    {"name of 255 as a last line without a line feed",
     {"-c"},
     text_entry(abc, "a") + abc + "  " + n255,
     too_long(n255),
     2},
    {"name of 254 as a last line without a line feed", {"-c"}, text_entry(abc, "a") + abc + "  " + n254, "", 0},
    {"over-long line: its first piece is reported",
     {"-c"},
     abc + " *" + std::string(1500, 'x') + "\n" + text_entry(abc, "a"),
     too_long(std::string(989, 'x')),
     2},
    {"a too-long name does not stop a mismatch from counting",
     {"-c"},
     text_entry(wrong, "a") + text_entry(abc, n300),
     "hashpin: MD5 check failed for 'a'\r\n" + too_long(n300),
     2},
    {"verbose: a too-long name is on a line of its own and does not widen",
     {"-cv"},
     text_entry(abc, n300) + text_entry(wrong, "a") + binary_entry(abc, n255) + text_entry(abc, "b"),
     too_long(n300) + "a              FAILED\r\n" + too_long(n255) +
         "b              OK\r\nhashpin: 1 of 2 file(s) failed MD5 check\r\n",
     2},
    {"verbose: names of 254 and 255",
     {"-cv"},
     text_entry(abc, n254) + text_entry(abc, n255) + text_entry(abc, "a"),
     n254 + " OK\r\n" + too_long(n255) + "a" + std::string(254, ' ') + "OK\r\n",
     2},
    {"verbose: nothing checked but a too-long name",
     {"-cv"},
     text_entry(abc, n255),
     too_long(n255) + "hashpin: no files checked\r\n",
     3},

    // The verbose report: a column that starts at 14 and only widens.
    {"verbose widths",
     {"-cv"},
     text_entry(abc, "a") + text_entry(abc, long_name) + text_entry(abc, "b"),
     "a              OK\r\n" + long_name + " OK\r\nb                    OK\r\n",
     0},
    {"verbose: skipped lines do not widen",
     {"-v", "-c"},
     "x" + std::string(40, 'y') + "\n" + text_entry(abc, "a"),
     "a              OK\r\n",
     0},
    {"verbose: missing names widen too",
     {"-c", "-v"},
     text_entry(abc, "missing-file-name-21") + text_entry(abc, "a"),
     "missing-file-name-21 hashpin: can't open missing-file-name-21\r\na                    OK\r\n",
     2},
    {"verbose mismatch and missing",
     {"-c", "-v"},
     text_entry(wrong, "a") + text_entry(abc, "missing"),
     "a              FAILED\r\nmissing        hashpin: can't open missing\r\nhashpin: 1 of 1 file(s) failed MD5 "
     "check\r\n",
     2},
    {"verbose read error",
     {"-vc"},
     text_entry(abc, "/proc/self/mem"),
     "/proc/self/mem hashpin: error reading /proc/self/mem\r\nhashpin: no files checked\r\n",
     3},
    {"verbose, nothing checked", {"-vc"}, "", "hashpin: no files checked\r\n", 3},
};

TEST_F(check, table) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the list of the case before, so each run sees only its own entries.
        write_file("list", c.list);
        auto args = c.options;
        args.emplace_back("list");
        // A failed expectation does not end the loop; the trace above names the case it belongs
        // to.
        EXPECT_EQ(run(args), (run_result{"", c.err, c.status}));
    }
}

TEST_F(check, list_on_standard_input) {
    EXPECT_EQ(run({"-c"}, text_entry(wrong, "a")), (run_result{"", "hashpin: MD5 check failed for 'a'\r\n", 1}));
    // The CR before the line feed is not part of the name: if it were, the file would not be found
    // and the column would show it.
    EXPECT_EQ(run({"-cv"}, abc + "  a\r\n"), (run_result{"", "a              OK\r\n", 0}));
    // The line that generate mode writes for standard input names no file.
    EXPECT_EQ(run({"-c"}, abc + "\r\n"), (run_result{"", "hashpin: no files checked\r\n", 3}));
}

// A list that cannot be opened gives status 2 and a message that starts with the operand, without
// the program's name, unlike the message for a listed file.
TEST_F(check, list_operands) {
    EXPECT_EQ(run({"-c", "list", "other"}), (run_result{"", usage_text, 2}));
    EXPECT_EQ(run({"-c", "missing.lst"}), (run_result{"", "missing.lst: No such file or directory\r\n", 2}));
    EXPECT_EQ(run({"-c", "sub"}), (run_result{"", "sub: Permission denied\r\n", 2}));
    // The wildcard is refused as it stands; no match is looked for, which would end in a different
    // message.
    EXPECT_EQ(run({"-c", "*.lst"}), (run_result{"", "*.lst: Invalid argument\r\n", 2}));
    // Here a is a regular file, for which Linux reports "Not a directory"; the program's wording
    // is the one for a missing file.
    EXPECT_EQ(run({"-c", "a/list"}), (run_result{"", "a/list: No such file or directory\r\n", 2}));
    // The operand is not held to the 254 characters of a listed name, so this is an ordinary open
    // failure and not a "name too long" report.
    EXPECT_EQ(run({"-c", std::string(300, 'l')}),
              (run_result{"", std::string(300, 'l') + ": No such file or directory\r\n", 2}));
    // A link to itself makes open fail with too many levels of links, which the program words as
    // an invalid argument.
    ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
    EXPECT_EQ(run({"-c", "loop"}), (run_result{"", "loop: Invalid argument\r\n", 2}));
    // "-" is a file of that name, not standard input.
    EXPECT_EQ(run({"-c", "-"}, text_entry(abc, "a")), (run_result{"", "-: No such file or directory\r\n", 2}));
    // With the file in place the same argument succeeds in opening it, and the wrong digest inside
    // proves that its content was read.
    write_file("-", text_entry(wrong, "a"));
    EXPECT_EQ(run({"-c", "-"}), (run_result{"", "hashpin: MD5 check failed for 'a'\r\n", 1}));
    // After -c an argument that begins with a dash and has more letters is still parsed as
    // options, not taken as the list's name.
    EXPECT_EQ(run({"-c", "-x"}), (run_result{"", "hashpin: illegal option -- x\r\n" + usage_text, 2}));
}

// A list that cannot be read to its end is reported, not taken as complete.
TEST_F(check, list_read_error) {
    // This file opens, but reading at offset 0 fails. The error therefore comes after the open,
    // and the status is 3 for nothing checked, not the 2 of a list that cannot be opened.
    EXPECT_EQ(run({"-c", "/proc/self/mem"}),
              (run_result{"", "hashpin: error reading /proc/self/mem\r\nhashpin: no files checked\r\n", 3}));
}

// Lists that generate mode writes check clean, in both modes, for files that
// text mode changes; a changed byte is found.
TEST_F(check, round_trip) {
    write_file("pairs", "one\r\ntwo\r\n");
    write_file("lone", "cr\ronly\r");
    // The literal is split because the "a" of "after" is a hex digit and would be read into the
    // \x1a escape. The length is 6 + 1 + 5 = 12.
    write_file("ctrlz", std::string("before\x1a"
                                    "after",
                                    12));
    // The length is given because the first byte is NUL, where a plain C string would end. Text
    // mode sees one byte of this file, binary mode all 5.
    write_file("binary", std::string("\0\x1a\r\n\xff", 5));
    const std::vector<std::string> files = {"pairs", "lone", "ctrlz", "binary", "a"};
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        auto args = files;
        if (binary) args.insert(args.begin(), "-b");
        const run_result made = run(args);
        // A list from a failed run would make the checks below meaningless, so the test stops
        // here.
        ASSERT_EQ(made.status, 0);
        write_file("list", made.out);
        // No -b is passed even for the binary list: the marker in each entry selects the mode its
        // file is read in.
        EXPECT_EQ(run({"-c", "list"}), (run_result{"", "", 0}));
        EXPECT_EQ(run({"-cv", "list"}).status, 0);
    }
    // After the Ctrl-Z, text mode sees nothing; before it, everything.
    write_file("list", run(files).out);
    // The list made just before is kept while only bytes after the Ctrl-Z change, so the old
    // digest must still match.
    write_file("ctrlz", std::string("before\x1a"
                                    "AFTER",
                                    12));
    EXPECT_EQ(run({"-c", "list"}), (run_result{"", "", 0}));
    write_file("ctrlz", std::string("Before\x1a"
                                    "after",
                                    12));
    // Only ctrlz is named; the other four files are unchanged and stay silent.
    EXPECT_EQ(run({"-c", "list"}), (run_result{"", "hashpin: MD5 check failed for 'ctrlz'\r\n", 1}));
}

// The md5sum that every Debian machine has reads and writes the same lines.
TEST_F(check, lists_interchange_with_md5sum) {
    if (!have_md5sum()) GTEST_SKIP() << "md5sum not installed";
    // Without a CR or a Ctrl-Z, text mode changes nothing, so its digest equals md5sum's, which
    // digests the bytes as they are.
    write_file("plain", "no carriage returns here\n");
    // Text mode would alter this content, so it is listed only with -b, where both programs digest
    // the same 4 bytes.
    write_file("binary", std::string("\r\n\x1a\0", 4));
    // md5sum's lists: LF line ends, text and binary markers.
    ASSERT_EQ(shell("md5sum a plain > text.md5 && md5sum -b binary plain > binary.md5"), 0);
    EXPECT_EQ(run({"-c", "text.md5"}), (run_result{"", "", 0}));
    EXPECT_EQ(run({"-c", "binary.md5"}), (run_result{"", "", 0}));
    // hashpin's lists, with their CR LF line ends.
    write_file("text.lst", run({"a", "plain"}).out);
    write_file("binary.lst", run({"-b", "binary", "plain"}).out);
    // With --strict, md5sum also fails on lines it cannot parse, so 0 means that every line was
    // understood and not just that some file matched.
    EXPECT_EQ(shell("md5sum -c --strict text.lst"), 0);
    EXPECT_EQ(shell("md5sum -c --strict binary.lst"), 0);
    // A mismatch is a mismatch to both.
    write_file("plain", "changed\n");
    // The entry for a still matches, and status 1 rather than 2 shows that plain was read and
    // found different.
    EXPECT_EQ(run({"-c", "text.md5"}).status, 1);
    EXPECT_NE(shell("md5sum -c text.lst"), 0);
}

} // namespace
