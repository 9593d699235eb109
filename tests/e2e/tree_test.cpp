// hashpin-tree against one hashpin run: for every tree and list below, the
// same bytes on standard output and on standard error and the same status
// as one hashpin over the same files (named as find names them, sorted
// bytewise) or over the same list; and where a step of its own fails (a part
// killed or lying, the temporary folder missing or full, an interruption),
// status 2 or 128 + the signal with a message that names what failed, never
// a quieter report. Every run leaves its temporary folder empty.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tree_tests;

// --- Writing ------------------------------------------------------------------

TEST_F(tree, writes_what_one_hashpin_writes) {
    make_awkward_tree();
    make("file", "a file as a root");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> roots;
    };
    const std::vector<Case> cases = {
        {{}, {"d"}},
        {{"-b"}, {"d"}},
        {{"-j", "1"}, {"d", "e"}},
        {{"-b", "-j", "3"}, {"e", "d"}},
        {{"-j", "1000"}, {"d"}},
        {{"-v"}, {"d/"}},
        {{}, {"./d"}},
        {{}, {"d//"}},
        {{"-b"}, {"d/."}},
        {{}, {"d", "d"}},
        {{}, {"file", "e"}},
        {{"-j", "2"}, {"d/sub", "d/big", "d/empty"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), c.roots.begin(), c.roots.end());
        const std::vector<std::string> names = found(c.roots);
        std::vector<std::string> one_options;
        if (std::find(c.options.begin(), c.options.end(), "-b") != c.options.end()) one_options.emplace_back("-b");
        const run_result want = one(one_options, names);
        EXPECT_EQ(tree_run(args), want) << visible_list(args);
    }
}

// More parts than one wait of Windows takes (64), each waited for.
TEST_F(tree, seventy_parts) {
    for (int n = 0; n < 70; ++n) make("many/f" + std::to_string(n), std::to_string(n));
    EXPECT_EQ(tree_run({"-b", "-j", "70", "many"}), one({"-b"}, found({"many"})));
}

// Under wine a symbolic link to a folder is a reparse point, as a symbolic
// link or a junction of Windows is. (Wine 8 makes neither from a Windows
// program.)
TEST_F(tree, symbolic_links_are_not_followed_unless_a_root_asks) {
    make("real/f", "f");
    fs::create_directory_symlink("real", path("link"));
    EXPECT_EQ(tree_run({"link"}), (run_result{"", "", 0}));
    EXPECT_EQ(tree_run({"link/"}), one({}, {"link/f"}));
}

TEST_F(tree, names_hashpin_refuses_are_reported_in_their_place) {
    SKIP_ON_WINDOWS("no line feeds in names there");
    make("odd/a", "a");
    make("odd/new\nline/f", "f");
    make("odd/ctrl\x1az", "z");
    make("odd/zz", "zz");
    const run_result want = one({}, found({"odd"}));
    ASSERT_EQ(want.status, 2);
    for (const char* parts : {"1", "2", "4"}) EXPECT_EQ(tree_run({"-j", parts, "odd"}), want) << parts;
}

// hashpin writes the line of a file it could not open at once and its other
// messages through a buffer of 4096 bytes, so one hashpin's standard error
// holds them in that order: the parts' messages are held against it, and
// the run's are written in it. ('*' and '?' are never opened.)
TEST_F(tree, messages_at_once_and_through_the_buffer_in_one_hashpin_order) {
    SKIP_ON_WINDOWS("no line feeds, '*' or '?' in names there");
    for (int n = 0; n < 150; ++n) {
        const std::string k = std::to_string(n);
        // Some 110 bytes of message each: the buffer fills four times.
        make("mix/" + k + "-new\nline-" + std::string(40, 'x'), k);
        if (n % 10 == 0) make("mix/" + k + "-star*", k);
        if (n % 25 == 0) make("mix/" + k + "-plain", k);
    }
    make("mix/z?", "z");
    const run_result want = one({}, found({"mix"}));
    ASSERT_EQ(want.status, 2);
    for (const char* parts : {"1", "3"}) EXPECT_EQ(tree_run({"-j", parts, "mix"}), want) << parts;
}

TEST_F(tree, roots_that_are_missing_or_unreadable_are_said_and_fail) {
    make("d/a", "abc");
    const run_result r = tree_run({"d", "missing"});
    EXPECT_EQ(r.out, one({}, found({"d"})).out);
    EXPECT_EQ(r.err, "hashpin-tree: can't read missing: No such file or directory\r\n");
    EXPECT_EQ(r.status, 2);
    // Nothing under the folders: nothing written, and no hashpin started
    // (which, without a name, would read standard input).
    fs::create_directory(path("void"));
    make("started", "#!/bin/sh\necho started >&2\n");
    fs::permissions(path("started"), fs::perms::owner_all);
    invocation how;
    how.env.push_back("HASHPIN=" + path("started"));
    EXPECT_EQ(tree_run({"void"}, how), (run_result{"", "", 0}));
    how.env = {"HASHPIN=" + path("nonexistent")};
    EXPECT_EQ(tree_run({"void"}, how), (run_result{"",
                                                   "hashpin-tree: HASHPIN names " + path("nonexistent") +
                                                       ", which is not a program that can be run here\r\n",
                                                   2}));
}

TEST_F(tree, folders_that_cannot_be_read_or_searched) {
    SKIP_ON_WINDOWS("permissions as Linux has them");
    if (const std::string why = why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    make("p/ok/a", "a");
    make("p/unsearchable/b", "b");
    make("p/unreadable/c", "c");
    fs::permissions(dir(), fs::perms::all);
    for (const char* folder : {"p", "p/ok", "p/unsearchable", "p/unreadable"}) {
        fs::permissions(path(folder), fs::perms::all);
    }
    fs::permissions(path(".tmp"), fs::perms::all);
    fs::permissions(path("p/unsearchable"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(path("p/unreadable"), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    invocation how;
    how.as_nobody = true;
    const run_result r = tree_run({"p"}, how);
    // A folder that can be read but not searched: its files are listed, and
    // hashpin cannot open them; one that cannot be read is said.
    invocation one_how;
    one_how.as_nobody = true;
    one_how.args = {"--", "p/ok/a", "p/unsearchable/b"};
    const run_result want = run(one_how);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "hashpin-tree: can't read folder p/unreadable: Permission denied\r\n" + want.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(want.err.find("p/unsearchable/b: Permission denied"), std::string::npos) << want.err;
}

// Many folders that cannot be read, at every depth and among many that can:
// what the walk says comes in the order of a walk of one folder at a time
// (each folder's entries as it lists them, then its subfolders in turn),
// every time, whichever of the walk's threads met each one first.
TEST_F(tree, what_the_walk_says_comes_in_the_order_of_the_folders) {
    SKIP_ON_WINDOWS("permissions as Linux has them");
    if (const std::string why = why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    std::vector<std::string> closed;
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
            const std::string folder = "w/" + std::to_string(a) + "/" + std::to_string(b);
            make(folder + "/f", "f");
            if ((a + b) % 4 == 1) closed.push_back(folder);
        }
        if (a % 3 == 2) closed.push_back("w/" + std::to_string(a) + "/1");
    }
    fs::permissions(dir(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(path("w"))) {
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(path("w"), fs::perms::all);
    fs::permissions(path(".tmp"), fs::perms::all);
    for (const auto& folder : closed) fs::permissions(path(folder), fs::perms::owner_exec | fs::perms::others_exec);
    // The model: folders in the order that readdir gives them, depth first.
    std::string said;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        if (std::find(closed.begin(), closed.end(), folder) != closed.end()) {
            said += "hashpin-tree: can't read folder " + folder + ": Permission denied\r\n";
            return;
        }
        DIR* d = opendir(path(folder).c_str());
        ASSERT_NE(d, nullptr) << folder;
        std::vector<std::string> subfolders;
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && fs::is_directory(path(folder + "/" + name))) {
                subfolders.push_back(folder + "/" + name);
            }
        }
        closedir(d);
        for (const auto& sub : subfolders) visit(sub);
    };
    visit("w");
    ASSERT_NE(said.find("w/2/1"), std::string::npos) << said;
    invocation how;
    how.as_nobody = true;
    for (int round = 0; round < 5; ++round) {
        const run_result r = tree_run({"w"}, how);
        EXPECT_EQ(r.err, said) << "round " << round;
        EXPECT_EQ(r.status, 2);
    }
}

// --- Checking -----------------------------------------------------------------

TEST_F(tree, checks_as_one_hashpin_checks) {
    make_awkward_tree();
    const run_result text_list = tree_run({"d", "e"});
    const run_result binary_list = tree_run({"-b", "d"});
    ASSERT_FALSE(text_list.out.empty());
    write_file("text.md5", text_list.out);
    write_file("binary.md5", binary_list.out);
    const std::string a = "900150983cd24fb0d6963f7d28e17f72";
    const std::string long_name(300, 'n');
    // Every kind of line: entries in both modes, a mismatch, a missing file,
    // junk, a bad marker, a name too long, a piece of an over-long line that
    // is an entry, a NUL in a name, LF and CR LF ends, CR CR LF.
    write_file("mixed.md5", text_list.out + a + " xbad\n" + a + "  missing\r\n" + "garbage\n" + wrong_digest +
                                "  d/a\n" + std::string(1500, 'x') + "\n" + a + "  " + long_name + "\n" +
                                std::string(1100, 'y') + a + " *d/a\n" + a + "  d/a\x00z\n" + a + "  d/a\r\r\n" + a +
                                " *d/a\n");
    write_file("unended-cr.md5", a + "  d/a\n" + a + "  d/a\r");
    write_file("ctrl-z-after-cr.md5", a + "  d/a\r\n" + a + "  d/a\r\x1a" + a + "  d/a\n");
    write_file("ctrl-z-first.md5", "\x1a" + a + "  d/a\n");
    write_file("empty.md5", "");
    write_file("all-missing.md5", a + "  gone1\n" + a + " *gone2\n");
    write_file("bom.md5", "\xef\xbb\xbf" + a + "  d/a\n" + a + "  d/a\n");
    write_file("upper.md5", "900150983CD24FB0D6963F7D28E17F72  d/a\n");
    write_file("v=1.md5", a + "  d/a\n");
    write_file("-", a + "  e/x\n");
    for (const std::string list :
         {"text.md5", "binary.md5", "mixed.md5", "unended-cr.md5", "ctrl-z-after-cr.md5", "ctrl-z-first.md5",
          "empty.md5", "all-missing.md5", "bom.md5", "upper.md5", "v=1.md5", "-", "missing.md5", "d"}) {
        // Each option set with one part and with several, among the six runs.
        for (const auto& [options, parts] : std::vector<std::pair<std::vector<std::string>, const char*>>{
                 {{}, "1"}, {{"-v"}, "3"}, {{"-b"}, "3"}, {{"-b", "-v"}, "1"}, {{}, "2"}, {{"-v"}, "1"}}) {
            std::vector<std::string> args = {"-c", "-j", parts};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(list);
            std::vector<std::string> one_args = {"-c"};
            one_args.insert(one_args.end(), options.begin(), options.end());
            one_args.push_back(list);
            EXPECT_EQ(tree_run(args), run(one_args)) << list << " " << visible_list(args);
        }
    }
}

TEST_F(tree, checks_a_list_on_standard_input) {
    make("a", "abc");
    const std::string list = abc_digest + "  a\n" + wrong_digest + "  a\n" + abc_digest + "  gone\n";
    invocation how;
    how.input = list;
    invocation one_how = how;
    one_how.args = {"-c", "-v"};
    EXPECT_EQ(tree_run({"-c", "-v"}, how), run(one_how));
    one_how.args = {"-c"};
    EXPECT_EQ(tree_run({"-c", "-j", "2"}, how), run(one_how));
}

TEST_F(tree, every_byte_in_a_name_is_checked_as_hashpin_reads_it) {
    SKIP_ON_WINDOWS("names with control characters");
    for (int c = 1; c < 256; ++c) {
        if (c == '\n' || c == '/' || c == 0x1a) continue;
        std::string name = "n";
        name += static_cast<char>(c);
        name += "x";
        make("bytes/" + name, name);
    }
    write_file("bytes.md5", one({"-b"}, found({"bytes"})).out);
    EXPECT_EQ(tree_run({"-c", "-v", "-j", "5", "bytes.md5"}), run({"-c", "-v", "bytes.md5"}));
    EXPECT_EQ(tree_run({"-b", "-j", "3", "bytes"}), one({"-b"}, found({"bytes"})));
}

// --- Failures of its own --------------------------------------------------------

class tree_faults : public tree {
protected:
    void SetUp() override {
        tree::SetUp();
        if (windows_tree_target()) GTEST_SKIP() << "not on Windows: shell scripts for hashpin";
        make("t/big", std::string(200000, 'b'));
        for (int n = 0; n < 6; ++n) make("t/small" + std::to_string(n), std::to_string(n));
    }

    // A program for HASHPIN: a shell script.
    std::string script(const std::string& name, const std::string& body) const {
        make(name, "#!/bin/sh\n" + body);
        fs::permissions(path(name), fs::perms::owner_all);
        return path(name);
    }

    run_result tree_with(const std::string& program, std::vector<std::string> args) const {
        invocation how;
        how.env.push_back("HASHPIN=" + program);
        return tree_run(std::move(args), how);
    }
};

TEST_F(tree_faults, a_part_that_is_not_hashpin_fails_the_run) {
    const std::string real = hashpin_for_tree();
    // Each liar takes the same arguments and gets one thing wrong.
    struct Case {
        const char* what;
        std::string body;
    };
    const std::vector<Case> liars = {
        {"lines without CR", "\"" + real + "\" \"$@\" | tr -d '\\r'\n"},
        {"no marker", "\"" + real + "\" \"$@\" | sed 's/ \\*/  /'\n"},
        {"uppercase digits", "\"" + real + "\" \"$@\" | tr a-f A-F\n"},
        {"a line too many", "\"" + real + "\" \"$@\"; printf '%s\\r\\n' '" + abc_digest + " *t/big'\n"},
        {"a line missing", "\"" + real + "\" \"$@\" | sed '$d'\n"},
        {"another name", "\"" + real + "\" \"$@\" | sed 's#t/#t//#'\n"},
        {"a message too many", "\"" + real + "\" \"$@\"; echo 'hashpin: hello' >&2\n"},
        {"a failure after success", "\"" + real + "\" \"$@\"; exit 1\n"},
        {"md5sum", "shift 2; md5sum -b \"$@\"\n"},
        {"nothing at all", "exit 0\n"},
    };
    for (const auto& liar : liars) {
        const std::string program = script("liar", liar.body);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"-b", "-j", "2", "t"}, {"-b", "-j", "1", "t"}}) {
            const run_result r = tree_with(program, args);
            EXPECT_EQ(r.status, 2) << liar.what << show(r);
            EXPECT_NE(r.err.find("hashpin-tree: part "), std::string::npos) << liar.what << show(r);
            EXPECT_NE(r.err.find("files not listed"), std::string::npos) << liar.what << show(r);
        }
        fs::remove(path("liar"));
    }
}

TEST_F(tree_faults, a_check_part_that_is_not_hashpin_fails_the_run) {
    const run_result list = tree_run({"-b", "t"});
    ASSERT_EQ(list.status, 0);
    // One entry that fails its check, so that a report has a FAILED to hide.
    write_file("t.md5", list.out + wrong_digest + " *t/small0\n");
    const std::string real = hashpin_for_tree();
    const std::vector<std::string> liars = {
        "\"" + real + "\" \"$@\" 2>&1 | tr -d '\\r' >&2\n", // LF alone
        "\"" + real + "\" \"$@\" 2>&1 | sed 's/FAILED/OK/' >&2\n",
        "\"" + real + "\" \"$@\" 2>&1 | sed '1d' >&2\n",
        "\"" + real + "\" \"$@\"; exit 3\n",
        "cat > /dev/null; exit 0\n", // silence, as a check without -v would be
    };
    for (const auto& body : liars) {
        const std::string program = script("liar", body);
        const run_result r = tree_with(program, {"-c", "-j", "2", "t.md5"});
        EXPECT_EQ(r.status, 2) << body << show(r);
        EXPECT_NE(r.err.find("entries not checked"), std::string::npos) << body << show(r);
        fs::remove(path("liar"));
    }
}

TEST_F(tree_faults, a_part_killed_leaves_a_failure) {
    const std::string real = hashpin_for_tree();
    // The part that gets the big file is killed once it has digested it.
    const std::string program =
        script("killed", "case \" $* \" in *' t/big '*) \"" + real + "\" \"$@\"; kill -KILL $$;; *) exec \"" + real +
                             "\" \"$@\";; esac\n");
    const run_result r = tree_with(program, {"-b", "-j", "2", "t"});
    EXPECT_EQ(r.status, 2) << show(r);
    EXPECT_EQ(r.err, "hashpin-tree: part 1: hashpin was killed by signal 9\r\n") << show(r);
    // What the killed run finished before it was stopped stands, in its place.
    EXPECT_EQ(r.out, one({"-b"}, found({"t"})).out);
    // A check whose parts are all killed once they have reported.
    write_file("t.md5", one({"-b"}, found({"t"})).out);
    const std::string killer = script("killer", "\"" + real + "\" \"$@\"; kill -KILL $$\n");
    const run_result c = tree_with(killer, {"-c", "-j", "2", "t.md5"});
    EXPECT_EQ(c, (run_result{"",
                             "hashpin-tree: part 1: hashpin was killed by signal 9\r\n"
                             "hashpin-tree: part 2: hashpin was killed by signal 9\r\n",
                             2}));
}

TEST_F(tree_faults, the_temporary_folder_missing_or_full) {
    invocation how;
    how.env.push_back("TMPDIR=" + path("nonexistent"));
    how.args = {"-j", "2", "t"};
    how.tree = true;
    how.env.push_back(std::string("HASHPIN=") + hashpin_for_tree());
    const run_result missing = run(how);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "hashpin-tree: can't make a temporary folder in " + path("nonexistent") +
                               ": No such file or directory\r\n");
    EXPECT_EQ(missing.status, 2);

    // A folder of 16 KiB that fills while the parts write.
    if (getuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
    const std::string small = path("small");
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Enough that one part's output alone is more than the folder holds.
    for (int n = 0; n < 2000; ++n) make("many/file-with-a-long-name-" + std::to_string(n), std::to_string(n));
    const run_result one_run = one({}, found({"many"}));
    invocation full;
    full.tree = true;
    full.env = {"TMPDIR=" + small, std::string("HASHPIN=") + hashpin_for_tree()};
    full.args = {"-j", "3", "many"};
    const run_result written = run(full);
    write_file("many.md5", one_run.out + one_run.out + one_run.out);
    full.args = {"-c", "-j", "3", "many.md5"};
    const run_result checked = run(full);
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(written.status, 2) << show(written);
    EXPECT_NE(written.err.find("hashpin-tree: "), std::string::npos) << show(written);
    EXPECT_LT(written.out.size(), one_run.out.size());
    EXPECT_EQ(checked.status, 2) << show(checked);
    EXPECT_NE(checked.err.find("hashpin-tree: "), std::string::npos) << show(checked);
}

TEST_F(tree_faults, few_open_files_never_read_as_files_changed) {
    write_file("t.md5", one({"-b"}, found({"t"})).out);
    for (const long limit : {6L, 8L, 12L, 32L}) {
        invocation how;
        how.open_files = limit;
        // LeakSanitizer's check at exit opens files of /proc, which the limit
        // refuses: it would fail the run for a leak it could not look for.
        const char* asan = std::getenv("ASAN_OPTIONS");
        how.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
        const run_result w = tree_run({"-b", "-j", "1000", "t"}, how);
        if (w.status == 0) {
            EXPECT_EQ(w, one({"-b"}, found({"t"}))) << limit;
        } else {
            EXPECT_EQ(w.status, 2) << limit << show(w);
            EXPECT_FALSE(w.err.empty()) << limit;
        }
        const run_result c = tree_run({"-c", "-j", "1000", "t.md5"}, how);
        EXPECT_TRUE(c.status == 0 || c.status == 2) << limit << show(c);
        if (c.status == 2) {
            EXPECT_FALSE(c.err.empty()) << limit;
        }
        if (c.status == 0) {
            EXPECT_EQ(c.err, "") << limit;
        }
    }
}

TEST_F(tree_faults, an_interruption_stops_every_part_and_cleans_up) {
    const std::string pids = path("pids");
    fs::create_directory(pids);
    const std::string program = script("slow", "echo $$ > '" + pids + "/'$$\nexec sleep 30\n");
    setenv("HASHPIN", program.c_str(), 1);
    setenv("TMPDIR", temporary_.c_str(), 1);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = start_tree(dir(), {"-j", "3", "t"});
        for (int n = 0; n < 200 && std::distance(fs::directory_iterator(pids), fs::directory_iterator()) < 3; ++n) {
            usleep(20000);
        }
        ASSERT_EQ(std::distance(fs::directory_iterator(pids), fs::directory_iterator()), 3) << "the parts started";
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_TRUE(fs::is_empty(temporary_)) << signal;
        for (const auto& entry : fs::directory_iterator(pids)) {
            const pid_t part = std::stoi(entry.path().filename().string());
            // Gone (reaped by hashpin-tree, which started it).
            EXPECT_NE(kill(part, 0), 0) << "part " << part << " still runs after signal " << signal;
            fs::remove(entry.path());
        }
    }
    // Before any part runs: a list on a pipe whose writer never closes it.
    int list[2];
    ASSERT_EQ(pipe2(list, O_CLOEXEC), 0);
    const pid_t child = start_tree(dir(), {"-c"}, list[0]);
    close(list[0]);
    const std::string line = abc_digest + "  t/small0\n";
    ASSERT_EQ(write(list[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    usleep(200000);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(list[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(fs::is_empty(temporary_));
    unsetenv("HASHPIN");
    unsetenv("TMPDIR");
}

TEST_F(tree, progress_on_a_terminal_and_nowhere_else) {
    SKIP_ON_WINDOWS("a Linux pseudo-terminal");
    SKIP_WITHOUT_TERMINALS();
    make("p/big", std::string(1 << 20, 'x'));
    // A hashpin slow enough that the line shows: a second and a half.
    make("slow", std::string("#!/bin/sh\nsleep 1.5\nexec \"") + hashpin_for_tree() + "\" \"$@\"\n");
    fs::permissions(path("slow"), fs::perms::owner_all);
    const std::string line = one({"-b"}, {"p/big"}).out;
    // Writing, an update that reads the file (there is no state yet), and
    // an audit, whose check reads it: each draws the line and erases it
    // before what it writes.
    const struct {
        std::vector<std::string> args;
        std::string after;
    } cases[] = {
        {{"-b", "p"}, line},
        {{"-u", "-b", "l.md5", "p"}, ""},
        {{"-a", "-b", "l.md5", "p"}, ""},
    };
    for (const auto& c : cases) {
        invocation how;
        how.terminal_output = true;
        how.env.push_back("HASHPIN=" + path("slow"));
        how.tree = true;
        how.args = c.args;
        how.env.push_back("TMPDIR=" + temporary_);
        const run_result r = run(how);
        const std::string what = c.args[0];
        EXPECT_EQ(r.status, 0) << what << show(r);
        ASSERT_GE(r.out.size(), c.after.size()) << what;
        EXPECT_EQ(r.out.substr(r.out.size() - c.after.size()), c.after) << what;
        const std::string before = r.out.substr(0, r.out.size() - c.after.size());
        EXPECT_EQ(before.find("\rhashpin-tree: 0 B of 1.0 MiB, 0 B/s"), 0U) << what << show(r);
        // Erased at the end: spaces over it between two CRs.
        ASSERT_FALSE(before.empty()) << what;
        ASSERT_EQ(before.back(), '\r') << what << show(r);
        const std::size_t erase = before.rfind('\r', before.size() - 2);
        ASSERT_NE(erase, std::string::npos) << what << show(r);
        EXPECT_EQ(before.find_first_not_of(' ', erase + 1), before.size() - 1) << what << show(r);
    }
    EXPECT_EQ(read_file(path("l.md5")), line);
}

// --- What Windows has of its own -------------------------------------------------

// hashpin.exe takes names in the ANSI code page: a name with a character
// that the code page lacks could only reach it as another name, so the walk
// says so and leaves it out, with all that is under it, and the run fails.
// A root is taken from the command line as it was typed, not as the code
// page has it.
TEST_F(tree, names_outside_the_code_page_are_said_and_fail) {
    if (!windows_tree_target()) GTEST_SKIP() << "Windows' code pages: a Linux name is any bytes";
    const std::string omega = "\xce\xa9"; // capital omega, which code page 1252 lacks
    make("n/ok", "ok");
    make("n/" + omega, "omega");
    make("n/sub/" + omega + "/f", "f");
    make("n/sub/z", "z");
    make(omega + "root/f", "f");
    make("Oroot/f", "the folder that the code page's look-alike of the root names");
    // Wine reads Linux names, and the command line, as UTF-8.
    invocation how;
    how.env.push_back("LC_ALL=C.UTF-8");
    const run_result r = tree_run({"n", omega + "root"}, how);
    invocation one_how = how;
    one_how.args = {"--", "n\\ok", "n\\sub\\z"};
    const run_result want = run(one_how);
    ASSERT_EQ(want.status, 0) << show(want);
    const std::string lacks = ": name has characters outside the ANSI code page (1252)\r\n";
    EXPECT_EQ(r, (run_result{want.out,
                             "hashpin-tree: can't list n\\?" + lacks + "hashpin-tree: can't list n\\sub\\?" + lacks +
                                 "hashpin-tree: can't list ?root" + lacks,
                             2}));
}

// Ctrl-C: wine hands a SIGINT to a Windows program as the console's Ctrl-C,
// through the handlers it has set, as Windows does for the key. (Wine 8's
// handler of SIGINT starts a thread, which wants malloc's lock: a SIGINT that
// comes while the program forks a part, which holds that lock, hangs it in
// wine. It is sent once every part runs and the program waits for them.)
TEST_F(tree, ctrl_c_stops_every_part_and_cleans_up) {
    if (!windows_tree_target()) GTEST_SKIP() << "Windows' Ctrl-C: tree_faults sends Linux its signals";
    // Two parts that take their time: each digests a file of 4 GiB (with no
    // blocks), named after this test's folder, so that their processes can
    // be told from others.
    const std::string slow = "slow-" + fs::path(dir()).filename().string();
    for (const char* n : {"1", "2"}) {
        make("c/" + slow + n);
        fs::resize_file(path("c/" + slow + n), std::uintmax_t{4} << 30);
    }
    const std::set<std::string> before = windows_temporary_folders();
    std::vector<std::string> words;
    std::istringstream command(std::getenv("HASHPIN_TREE_WINDOWS_COMMAND"));
    for (std::string word; command >> word;) words.push_back(word);
    for (const char* argument : {"-b", "-j", "2", "c"}) words.emplace_back(argument);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string messages = path(".messages");
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int err = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        if (chdir(dir().c_str()) != 0) _exit(120);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (processes_with(slow).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(processes_with(slow).size(), 2U) << "the two parts did not start: " << read_file(messages);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(child, SIGINT);
    // It ends, or is ended after a minute, so that the test fails rather than hangs.
    int status = 0;
    pid_t ended = 0;
    for (int n = 0; n < 600 && ended == 0; ++n) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "hashpin-tree.exe did not end within a minute of Ctrl-C";
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << read_file(messages);
    EXPECT_EQ(left_behind(before, windows_temporary_folders()), "") << "the temporary folder is left";
    // Every part stopped (and gone once the system has taken it down).
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!processes_with(slow).empty() && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<std::string> left = processes_with(slow);
    EXPECT_TRUE(left.empty()) << "a part still runs: " << left.front();
}

// --- Its command line -----------------------------------------------------------

TEST_F(tree, command_line) {
    // -S (the parts over ssh, through GNU parallel) is not offered on Windows.
    const std::string usage = windows_tree_target() ? "usage: hashpin-tree [-b] [-j N] DIR...\r\n"
                                                    : "usage: hashpin-tree [-b] [-j N] [-S LOGINS] DIR...\r\n";
    const run_result help = tree_run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    EXPECT_EQ(help.err, "");
    const run_result version = tree_run({"--version"});
    EXPECT_EQ(version, (run_result{"hashpin-tree " HASHPIN_VERSION "\r\n", "", 0}));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"-x", "d"}, {"-c", "a", "b"}, {"-j"}, {"-h"}, {"+x", "d"}, {"--help", "d"}}) {
        const run_result r = tree_run(args);
        EXPECT_EQ(r.status, 2) << visible_list(args);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(usage), std::string::npos) << visible_list(args) << show(r);
    }
    if (windows_tree_target()) {
        const run_result r = tree_run({"-S", "8/alpha", "d"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\r')),
                  "hashpin-tree: -S is not offered on Windows: the parts run on this computer");
        EXPECT_NE(r.err.find(usage), std::string::npos) << show(r);
    }
    for (const char* parts : {"0", "1001", "x", "-1", "2x", ""}) {
        const run_result r = tree_run({"-j", parts, "d"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\r')),
                  std::string("hashpin-tree: -j wants a number of parts from 1 to 1000, not '") + parts + "'");
    }
}

} // namespace
