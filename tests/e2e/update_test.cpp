// What changed in a tree: audits (a check, then the files the list lacks),
// updates (the list a full run would write, reading only what may have
// changed, and never losing the old list to an interruption) and
// comparisons of two lists.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fuse_mount.h"
#include "harness.h"
#include "tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tree_tests;

const std::string a_digest = "0cc175b9c0f1b6a831c399e269772661"; // "a"

// Under an emulator or the sanitizers every run is many times slower: fewer
// rounds there.
#if defined(HASHPIN_EMULATOR) || defined(__SANITIZE_ADDRESS__)
constexpr int round_share = 5;
#else
constexpr int round_share = 1;
#endif

// A test's rounds: count (a share of it under an emulator or the
// sanitizers), or as many as the variable says, for a longer run.
int rounds_or(const char* variable, int count) {
    if (const char* rounds = std::getenv(variable)) return std::atoi(rounds);
    return count / round_share;
}

class changes : public tree {
protected:
    // A program for HASHPIN that writes the names it is given, one per line,
    // to log, then runs the hashpin under test.
    std::string logging_hashpin() const {
        make("logged", "#!/bin/sh\nfor name; do case $name in -*) ;; *) printf '%s\\n' \"$name\" >> '" + path("log") +
                           "';; esac; done\nexec \"" + hashpin_for_tree() + "\" \"$@\"\n");
        fs::permissions(path("logged"), fs::perms::owner_all);
        return path("logged");
    }
    // What the logging hashpin was given since the last call, sorted.
    std::vector<std::string> read_names() const {
        std::vector<std::string> names;
        std::ifstream in(path("log"));
        for (std::string line; std::getline(in, line);) names.push_back(line);
        std::sort(names.begin(), names.end());
        fs::remove(path("log"));
        return names;
    }
    run_result with_hashpin(const std::string& program, std::vector<std::string> args) const {
        invocation how;
        how.env.push_back("HASHPIN=" + program);
        return tree_run(std::move(args), how);
    }
};

// --- Audit --------------------------------------------------------------------

TEST_F(changes, audit_is_a_check_then_the_files_the_list_lacks) {
    make("t/a", "a");
    make("t/b", "b");
    make("t/sub/c", "c");
    const run_result written = tree_run({"t"});
    ASSERT_EQ(written.status, 0);
    write_file("t.md5", written.out);
    write_file("empty.md5", "");
    // (The list as it stands, the check of it, the tree as it was changed.)
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* list;
        std::vector<std::string> roots;
        std::string new_files; // the messages after the report
        int status;            // or -1: the check's own
    };
    const auto news = [](std::initializer_list<std::string> names) {
        std::string text;
        for (const auto& n : names) text += "hashpin-tree: not in the list: " + n + "\r\n";
        return text;
    };
    std::vector<Case> cases = {
        {"nothing new", {}, "t.md5", {"t"}, "", -1},
        {"verbose", {"-v"}, "t.md5", {"t"}, "", -1},
        {"an empty list: all new",
         {},
         "empty.md5",
         {"t"},
         news({walked("t", "a"), walked("t", "b"), walked("t", "sub/c")}),
         1},
        {"another spelling of the folder",
         {},
         "t.md5",
         {"./t"},
         news({walked("./t", "a"), walked("./t", "b"), walked("./t", "sub/c")}),
         1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-a"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.list);
        args.insert(args.end(), c.roots.begin(), c.roots.end());
        std::vector<std::string> check = {"-c"};
        check.insert(check.end(), c.options.begin(), c.options.end());
        check.push_back(c.list);
        const run_result one_check = run(check);
        EXPECT_EQ(tree_run(args),
                  (run_result{"", one_check.err + c.new_files, c.status < 0 ? one_check.status : c.status}))
            << c.what;
    }

    // Changed, gone and new: the check's report, then the new files, in the
    // order of their names; the status is the check's worst.
    make("t/b", "changed");
    make("t/new2", "2");
    make("t/new1", "1");
    const std::string failed = "hashpin: MD5 check failed for '" + walked("t", "b") + "'\r\n";
    const std::string new_files = news({walked("t", "new1"), walked("t", "new2")});
    EXPECT_EQ(tree_run({"-a", "t.md5", "t"}), (run_result{"", failed + new_files, 1}));
    fs::remove(path("t/a"));
    EXPECT_EQ(tree_run({"-a", "-j", "2", "t.md5", "t"}),
              (run_result{"", "hashpin: can't open " + walked("t", "a") + "\r\n" + failed + new_files, 2}));
}

TEST_F(changes, audit_reports_names_a_list_cannot_hold_as_writing_and_checking_do) {
    SKIP_ON_WINDOWS("names with a line feed");
    make("t/a", "a");
    const std::string long_name = "t/" + std::string(253, 'n');
    make(long_name, "long");
    make("t/new\nline", "x");
    write_file("t.md5", abc_digest + "  t/a\n");
    EXPECT_EQ(tree_run({"-a", "t.md5", "t"}),
              (run_result{"",
                          "hashpin: MD5 check failed for 't/a'\r\n"
                          "hashpin: can't list t/new\r\nline: name holds a line feed or Ctrl-Z\r\n"
                          "hashpin: can't check " +
                              long_name + ": name too long\r\n",
                          2}));
    // A long name that the list holds is the check's to report, once.
    write_file("t.md5", a_digest + "  t/a\n" + a_digest + "  " + long_name + "\n");
    const run_result r = tree_run({"-a", "t.md5", "t"});
    EXPECT_EQ(r.err, "hashpin: can't check " + long_name + ": name too long\r\n" +
                         "hashpin: can't list t/new\r\nline: name holds a line feed or Ctrl-Z\r\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(changes, audit_and_update_leave_the_list_and_its_state_out_of_the_tree) {
    make("t/a", "a");
    const run_result update = tree_run({"-u", "t/list.md5", "t"});
    EXPECT_EQ(update, (run_result{"", "", 0}));
    EXPECT_EQ(read_file(path("t/list.md5")), one({}, {walked("t", "a")}).out);
    // Now the list and its state are in the tree.
    const run_result again = tree_run({"-u", "t/list.md5", "t"});
    EXPECT_EQ(again.err, "hashpin-tree: leaving out " + walked("t", "list.md5") + ", the list itself\r\n" +
                             "hashpin-tree: leaving out " + walked("t", "list.md5.state") + ", the list's state\r\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_file(path("t/list.md5")), one({}, {walked("t", "a")}).out);
    const run_result audit = tree_run({"-a", "t/list.md5", "t"});
    EXPECT_EQ(audit, again);
}

// --- Compare ------------------------------------------------------------------

TEST_F(changes, compare_says_what_was_added_removed_changed_and_moved) {
    const std::string d1 = "11111111111111111111111111111111";
    const std::string d2 = "22222222222222222222222222222222";
    const std::string d3 = "33333333333333333333333333333333";
    const std::string e = "d41d8cd98f00b204e9800998ecf8427e"; // every empty file's
    write_file("old.md5", d1 + "  same\r\n" + d1 + "  digest\r\n" + d1 + "  marker\r\n" + d2 + "  gone\r\n" + d3 +
                              " *from\r\n" + e + "  empty1\r\n" + e + "  empty2\r\n" + e + "  empty3\r\n" + d2 +
                              "  tab\tand\rcr\r\n" + "junk\r\n" + d3 + " xbad\r\n");
    write_file("new.md5", d1 + "  same\r\n" + d2 + "  digest\r\n" + d1 + " *marker\r\n" + d3 + " *to\r\n" + e +
                              "  empty9\r\n" + e + "  emptya\r\n" + d1 + "  added\r\n" + d2 + "  tab\tand\rcr\r\n" +
                              d2 + "  twice\r\n" + d3 + "  twice\r\n");
    const run_result r = tree_run({"-d", "old.md5", "new.md5"});
    EXPECT_EQ(r.out, "added added\r\n"
                     "changed digest\r\n"
                     "moved empty1\r\nto empty9\r\n"
                     "moved empty2\r\nto emptya\r\n"
                     "removed empty3\r\n"
                     "moved from\r\nto to\r\n"
                     "removed gone\r\n"
                     "changed marker\r\n"
                     "added twice\r\n");
    EXPECT_EQ(r.err, "hashpin-tree: old.md5: not an entry, as hashpin reads it: " + d3 + " xbad\r\n" +
                         "hashpin-tree: new.md5: twice is listed 2 times; its last line counts\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree_run({"-d", "old.md5", "old.md5"}).status, 0);
    EXPECT_EQ(tree_run({"-d", "new.md5", "new.md5"}).out, "");
    // A list read by hashpin's rules: CR LF and LF alike, the end at a Ctrl-Z.
    write_file("lf.md5", d1 + "  same\n" + d1 + "  digest\n\x1a" + d2 + "  after\n");
    write_file("crlf.md5", d1 + "  same\r\n" + d1 + "  digest\r\n");
    EXPECT_EQ(tree_run({"-d", "lf.md5", "crlf.md5"}), (run_result{"", "", 0}));
    EXPECT_EQ(tree_run({"-d", "lf.md5", "missing.md5"}),
              (run_result{"", "missing.md5: No such file or directory\r\n", 2}));
    EXPECT_EQ(tree_run({"-d", "-b", "lf.md5", "crlf.md5"}).status, 2); // the usage
}

// --- Update -------------------------------------------------------------------

TEST_F(changes, an_update_says_which_state_it_cannot_trust) {
    make("t/a", "a");
    const run_result first = tree_run({"-u", "l.md5", "t"});
    ASSERT_EQ(first, (run_result{"", "", 0}));
    const std::string state = read_file(path("l.md5.state"));
    const std::string list = read_file(path("l.md5"));
    const std::string folder = dir();
    struct Case {
        const char* what;
        std::string state; // what the state file holds ("" none)
        std::string list;  // what the list holds
        std::vector<std::string> args;
        std::string said;
    };
    std::string damaged = state;
    damaged[damaged.size() / 2] ^= 1;
    std::string other_format = state;
    other_format.replace(0, 20, "hashpin-tree state 9");
    const std::vector<Case> cases = {
        {"none", "", list, {"-u", "l.md5", "t"}, "there is none"},
        {"damaged", damaged, list, {"-u", "l.md5", "t"}, "it is damaged"},
        {"cut short", state.substr(0, state.size() - 5), list, {"-u", "l.md5", "t"}, "it is damaged"},
        {"another format", other_format, list, {"-u", "l.md5", "t"}, "it is of another format"},
        {"another mode", state, list, {"-u", "-b", "l.md5", "t"}, "it was made without -b"},
        {"another spelling",
         state,
         list,
         {"-u", "l.md5", "./t"},
         "it was made for other folders, or in another folder"},
        {"another list", state, list + a_digest + "  x\r\n", {"-u", "l.md5", "t"}, "it was made for another list"},
    };
    for (const auto& c : cases) {
        fs::remove(path("l.md5.state"));
        if (!c.state.empty()) write_file("l.md5.state", c.state);
        write_file("l.md5", c.list);
        const run_result r = tree_run(c.args);
        EXPECT_EQ(r.err, "hashpin-tree: l.md5.state: " + c.said + ": reading every file\r\n") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(read_file(path("l.md5")),
                  one(c.args[1] == "-b" ? std::vector<std::string>{"-b"} : std::vector<std::string>{},
                      {walked(c.args.back(), "a")})
                      .out)
            << c.what;
    }
}

// A list that is there but cannot be read, or that cannot be written
// beside, is said, with status 2, and nothing is written.
TEST_F(changes, an_update_whose_list_cannot_be_read_or_written_beside_changes_nothing) {
    make("t/a", "a");
    fs::create_directory(path("l.md5"));
    const run_result folder = tree_run({"-u", "l.md5", "t"});
    const std::string why = windows_tree_target() ? "Permission denied" : "Is a directory";
    EXPECT_EQ(folder, (run_result{"", "hashpin-tree: can't read l.md5: " + why + "\r\n", 2}));
    const run_result nowhere = tree_run({"-u", "gone/l.md5", "t"});
    EXPECT_EQ(nowhere,
              (run_result{"", "hashpin-tree: can't write gone/l.md5.journal: No such file or directory\r\n", 2}));
    for (const char* written : {"l.md5.state", "l.md5.journal", "l.md5.hashpin-tree-new", "gone"}) {
        EXPECT_FALSE(fs::exists(path(written))) << written;
    }
}

// On Windows the walk takes what an update compares (the volume's serial
// number, the file's index, its times) from the folder's entries, and a
// file's own handle gives the same: an update after no change starts no
// part, which a HASHPIN that is not hashpin (cmd.exe, which fails a part)
// shows.
TEST_F(changes, an_update_on_windows_reads_only_what_may_have_changed) {
    if (!windows_tree_target()) GTEST_SKIP() << "Windows' stamps: a logging hashpin counts the reads on Linux";
    for (std::size_t n = 0; n < 4; ++n) make("t/f" + std::to_string(n), std::string(n + 1, 'x'));
    ASSERT_EQ(tree_run({"-u", "l.md5", "t"}), (run_result{"", "", 0}));
    // Read again, as changed within seconds of the update that read them.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(tree_run({"-u", "l.md5", "t"}), (run_result{"", "", 0}));
    invocation not_hashpin;
    not_hashpin.env.push_back("HASHPIN=C:\\windows\\system32\\cmd.exe");
    EXPECT_EQ(tree_run({"-u", "l.md5", "t"}, not_hashpin), (run_result{"", "", 0}));
    EXPECT_EQ(read_file(path("l.md5")), tree_run({"t"}).out);
    make("t/f1", "changed");
    EXPECT_EQ(tree_run({"-u", "l.md5", "t"}, not_hashpin).status, 2);
}

// A part that fails (here a HASHPIN that is another program) leaves the
// list and its state as they were, says so, with status 2; the next update
// finishes with the full run's list.
TEST_F(changes, an_update_whose_part_fails_leaves_the_list_as_it_was) {
    SKIP_ON_WINDOWS("a shell script for hashpin");
    make("t/a", "a");
    make("t/b", "b");
    ASSERT_EQ(tree_run({"-u", "l.md5", "t"}), (run_result{"", "", 0}));
    const std::string list = read_file(path("l.md5"));
    const std::string state = read_file(path("l.md5.state"));
    make("t/a", "changed");
    make("other", "#!/bin/sh\nexec md5sum \"$@\"\n");
    fs::permissions(path("other"), fs::perms::owner_all);
    // (Both files are read: b changed within seconds of the update that read it.)
    EXPECT_EQ(with_hashpin(path("other"), {"-u", "-j", "1", "l.md5", "t"}),
              (run_result{"",
                          "hashpin-tree: part 1: its output is not what hashpin writes, from t/a on\r\n"
                          "hashpin-tree: part 1: 2 of its 2 files not listed\r\n"
                          "hashpin-tree: l.md5 is left as it was; the next update goes on from what this "
                          "one finished\r\n",
                          2}));
    EXPECT_EQ(read_file(path("l.md5")), list);
    EXPECT_EQ(read_file(path("l.md5.state")), state);
    EXPECT_EQ(tree_run({"-u", "l.md5", "t"}), (run_result{"", "", 0}));
    EXPECT_EQ(read_file(path("l.md5")), tree_run({"t"}).out);
}

TEST_F(changes, an_update_reads_only_what_may_have_changed) {
    SKIP_ON_WINDOWS("a shell script for hashpin");
    for (std::size_t n = 0; n < 6; ++n) make("t/f" + std::to_string(n), std::string(n + 1, 'x'));
    const std::string hashpin = logging_hashpin();
    ASSERT_EQ(with_hashpin(hashpin, {"-u", "l.md5", "t"}).status, 0);
    EXPECT_EQ(read_names().size(), 6U);
    // Files changed within seconds of the update that read them are read
    // again, whatever their times say; older ones are not.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_EQ(with_hashpin(hashpin, {"-u", "l.md5", "t"}).status, 0);
    EXPECT_EQ(read_names().size(), 6U) << "read within the margin of their last change";
    ASSERT_EQ(with_hashpin(hashpin, {"-u", "l.md5", "t"}).status, 0);
    EXPECT_EQ(read_names(), std::vector<std::string>{});
    make("t/f1", "yy"); // the same size
    make("t/new", "n");
    fs::remove(path("t/f2"));
    ASSERT_EQ(with_hashpin(hashpin, {"-u", "l.md5", "t"}).status, 0);
    EXPECT_EQ(read_names(), (std::vector<std::string>{"t/f1", "t/new"}));
    EXPECT_EQ(read_file(path("l.md5")), tree_run({"t"}).out);

    // An update cut short keeps what its parts finished: the next one reads
    // only the rest. The hashpin of the third part kills it.
    for (int n = 0; n < 6; ++n) make("t/f" + std::to_string(n), "changed " + std::to_string(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // Once the journal holds the other parts' six files (or after 30 seconds).
    make("killer", "#!/bin/sh\ncase \" $* \" in *' t/f5 '*)\n  for i in $(seq 600); do\n    [ \"$(grep -c '^file ' '" +
                       path("l.md5.journal") +
                       "')\" -ge 6 ] && break\n    sleep 0.05\n  done\n  kill -KILL $PPID; exit 1;;\nesac\nexec \"" +
                       hashpin + "\" \"$@\"\n");
    fs::permissions(path("killer"), fs::perms::owner_all);
    invocation how;
    how.env.push_back("HASHPIN=" + path("killer"));
    how.tree = true;
    how.args = {"-u", "-j", "7", "l.md5", "t"};
    how.env.push_back("TMPDIR=" + temporary_);
    const std::string before = read_file(path("l.md5"));
    const run_result killed = run(how);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_EQ(read_file(path("l.md5")), before) << "the list as it was";
    const std::vector<std::string> read_before_kill = read_names();
    clear_temporary();
    ASSERT_EQ(with_hashpin(hashpin, {"-u", "l.md5", "t"}).status, 0);
    std::vector<std::string> read_after = read_names();
    EXPECT_TRUE(std::find(read_after.begin(), read_after.end(), "t/f5") != read_after.end());
    EXPECT_LT(read_after.size(), 6U) << "what the parts that finished read was kept";
    EXPECT_EQ(read_file(path("l.md5")), tree_run({"t"}).out);
}

// A tree changed between updates in every way a user or a program can, on
// the file system of the test folder or on one whose times keep two
// seconds: every update gives the list that a full run gives then.
class random_changes : public changes {
protected:
    void rounds(const std::string& root, int count, unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        fs::create_directories(path(root + "/sub"));
        const std::vector<std::string> names = {"a", "b", "c", "sub/d", "sub/e", "f g", "h", "sub/i"};
        for (const auto& n : names) make(root + "/" + n, "first " + n);
        const std::vector<std::string> options =
            pick(2) == 0 ? std::vector<std::string>{} : std::vector<std::string>{"-b"};
        std::string full_args;
        for (int round = 0; round < count; ++round) {
            const std::string name = root + "/" + names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
            const std::string other =
                root + "/" + names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
            const std::string p = path(name);
            struct stat st {};
            const bool exists = stat(p.c_str(), &st) == 0;
            const std::string body(exists ? static_cast<std::size_t>(st.st_size) : 5,
                                   static_cast<char>('a' + pick(26)));
            const int change = pick(11);
            std::string what;
            switch (change) {
            case 0: // rewritten, the same size, at once
                what = "same size";
                make(name, body);
                break;
            case 1: // cut and written again
                what = "truncated and rewritten";
                make(name, "");
                make(name, body + "+");
                break;
            case 2: { // another file renamed over it
                what = "renamed over";
                make(name + ".tmp", body);
                fs::rename(path(name + ".tmp"), p);
                break;
            }
            case 3: // a copy that keeps the other file's times
                what = "copied with its times";
                if (fs::exists(path(other)) && other != name) {
                    std::system(("cp -p '" + path(other) + "' '" + p + "'").c_str());
                }
                break;
            case 4: // changed, then its time put back
                what = "touched back";
                if (exists) {
                    make(name, body);
                    const timespec times[2] = {st.st_atim, st.st_mtim};
                    utimensat(AT_FDCWD, p.c_str(), times, 0);
                }
                break;
            case 5:
                what = "deleted";
                fs::remove(p);
                break;
            case 6:
                what = "added";
                make(name + std::to_string(round), body);
                break;
            case 7:
                what = "renamed";
                if (exists) fs::rename(p, path(other + ".moved"));
                break;
            case 8:
                what = "mode changed";
                if (exists) chmod(p.c_str(), 0600);
                break;
            case 9:
                what = "owner changed";
                if (exists) chown(p.c_str(), 1, 1);
                break;
            default:
                what = "nothing";
                break;
            }
            // Now and then a pause, so that some files grow old enough to be trusted.
            if (pick(8) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pick(1600)));
            std::vector<std::string> update = {"-u"};
            update.insert(update.end(), options.begin(), options.end());
            update.insert(update.end(), {"-j", "3", "l.md5", root});
            const run_result r = tree_run(update);
            std::vector<std::string> full = options;
            full.push_back(root);
            const run_result want = tree_run(full);
            ASSERT_EQ(r.status, want.status) << "round " << round << ", " << what << show(r) << show(want);
            ASSERT_EQ(r.err, want.err) << "round " << round << ", " << what << show(r) << show(want);
            ASSERT_EQ(read_file(path("l.md5")), want.out) << "round " << round << ", " << what << " " << name;
            // And at once, within the same tick: the same size written again.
            if (pick(3) == 0 && fs::exists(p)) {
                make(name, std::string(fs::file_size(p), static_cast<char>('A' + pick(26))));
                const run_result again = tree_run(update);
                const run_result full_again = tree_run(full);
                ASSERT_EQ(read_file(path("l.md5")), full_again.out)
                    << "round " << round << ", rewritten at once after the update" << show(again) << show(full_again);
                ASSERT_EQ(again.status, 0);
            }
        }
    }
};

// Hundreds of rounds here and under wine; HASHPIN_TREE_RANDOM_ROUNDS sets
// the rounds of each test.
int rounds_here(int count) { return rounds_or("HASHPIN_TREE_RANDOM_ROUNDS", count); }

TEST_F(random_changes, on_this_file_system) {
    if (getuid() != 0) GTEST_SKIP() << "changes owners: needs root";
    rounds("t", rounds_here(150), 29);
}

TEST_F(random_changes, on_a_file_system_with_two_second_times) {
    if (getuid() != 0) GTEST_SKIP() << "changes owners and mounts: needs root";
    fs::create_directory(path("back"));
    fs::create_directory(path("t"));
    fuse_mount coarse;
#if defined(COARSE_FS_PROGRAM)
    const std::string skip = coarse.mount(COARSE_FS_PROGRAM, nullptr, path("back"), path("t"), path("coarse.log"));
#else
    const std::string skip = coarse.mount(nullptr, COARSE_FS_MISSING, path("back"), path("t"), path("coarse.log"));
#endif
    if (!skip.empty()) GTEST_SKIP() << skip;
    rounds("t", rounds_here(120), 30);
    EXPECT_TRUE(coarse.unmount());
}

// An update killed at any moment leaves the list as it was or as it is to
// be, and the next update finishes with the full run's list.
TEST_F(changes, an_update_killed_anywhere_leaves_the_old_list_or_the_new) {
    SKIP_ON_WINDOWS("signals");
    for (int n = 0; n < 300; ++n) make("t/d" + std::to_string(n % 7) + "/f" + std::to_string(n), std::to_string(n));
    make("t/big", std::string(8 << 20, 'b'));
    ASSERT_EQ(tree_run({"-u", "l.md5", "t"}).status, 0);
    std::mt19937 random(31);
    const int rounds = rounds_or("HASHPIN_TREE_KILL_ROUNDS", 100);
    setenv("HASHPIN", hashpin_for_tree(), 1);
    setenv("TMPDIR", temporary_.c_str(), 1);
    for (int round = 0; round < rounds; ++round) {
        // Some files changed, so that the new list is another.
        for (int k = 0; k < 3; ++k) {
            const int n = static_cast<int>(random() % 300);
            make("t/d" + std::to_string(n % 7) + "/f" + std::to_string(n),
                 std::to_string(n) + "-" + std::to_string(round));
        }
        const std::string old_list = read_file(path("l.md5"));
        const std::string new_list = tree_run({"t"}).out;
        const pid_t child = start_tree(dir(), {"-u", "-j", "4", "l.md5", "t"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string left = read_file(path("l.md5"));
        ASSERT_TRUE(left == old_list || left == new_list) << "round " << round << ": a list that is neither";
        clear_temporary();
        // Its parts, orphaned, may still be at work: the next update is on its own.
        const run_result next = tree_run({"-u", "-j", "4", "l.md5", "t"});
        ASSERT_EQ(next.status, 0) << "round " << round << show(next);
        ASSERT_EQ(read_file(path("l.md5")), new_list) << "round " << round;
    }
    unsetenv("HASHPIN");
    unsetenv("TMPDIR");
}

// The same, killed at each step that writes the new list and its state in
// turn (strace stops it as it enters the Nth call that renames, removes or
// flushes a file), until an update is left to finish.
TEST_F(changes, an_update_killed_at_each_step_of_its_writing) {
    SKIP_ON_WINDOWS("strace");
#if defined(HASHPIN_EMULATOR)
    GTEST_SKIP() << "strace follows the emulator's calls, not the program's";
#endif
    if (std::system("command -v strace > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace (Debian package strace)";
    for (int n = 0; n < 20; ++n) make("t/f" + std::to_string(n), std::to_string(n));
    ASSERT_EQ(tree_run({"-u", "l.md5", "t"}).status, 0);
    const std::string calls = "rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync";
    bool finished = false;
    for (int step = 1; step < 60 && !finished; ++step) {
        make("t/f" + std::to_string(step % 20), "step " + std::to_string(step));
        const std::string old_list = read_file(path("l.md5"));
        const std::string new_list = tree_run({"t"}).out;
        // (LeakSanitizer's check at exit cannot work under strace.)
        const std::string command = "cd '" + dir() +
                                    "' && ASAN_OPTIONS=detect_leaks=0 strace -qq -f -o /dev/null -e trace=" + calls +
                                    " -e inject=" + calls + ":signal=KILL:when=" + std::to_string(step) + " '" +
                                    HASHPIN_TREE_BINARY + "' -u l.md5 t > /dev/null 2>&1";
        setenv("HASHPIN", hashpin_for_tree(), 1);
        setenv("TMPDIR", temporary_.c_str(), 1);
        const int status = std::system(command.c_str());
        unsetenv("HASHPIN");
        unsetenv("TMPDIR");
        finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string left = read_file(path("l.md5"));
        ASSERT_TRUE(left == old_list || left == new_list) << "step " << step << ": a list that is neither";
        clear_temporary();
        const run_result next = tree_run({"-u", "l.md5", "t"});
        ASSERT_EQ(next.status, 0) << "step " << step << show(next);
        ASSERT_EQ(read_file(path("l.md5")), new_list) << "step " << step;
    }
    EXPECT_TRUE(finished) << "an update that no step of writing stopped";
}

// A disk that fills under an update: the list lies on a file system of
// 256 KiB, and the tree grows until the journal, the new list or its state
// no longer fits there. The update fails and leaves the old list, or it
// finished first; never the old list with status 0, nor a list that is
// neither. Once there is room, the next update finishes.
TEST_F(changes, an_update_whose_disk_fills_fails_and_keeps_the_old_list) {
    SKIP_ON_WINDOWS("a file system mounted for the test");
    if (getuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
    const std::string small = path("small");
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string list = small + "/l.md5";
    for (int n = 0; n < 20; ++n) make("t/f" + std::to_string(n), std::to_string(n));
    EXPECT_EQ(tree_run({"-u", list, "t"}).status, 0);
    int failed = 0;
    int made = 20;
    for (const int files : {500, 1000, 1500, 3000}) {
        for (; made < files; ++made) make("t/file-with-a-long-name-" + std::to_string(made), std::to_string(made));
        const std::string old_list = read_file(list);
        const std::string new_list = tree_run({"t"}).out;
        const run_result update = tree_run({"-u", list, "t"});
        if (update.status == 0) {
            EXPECT_EQ(read_file(list), new_list) << files << " files: status 0 with another list than a full run's";
        } else {
            EXPECT_EQ(update.status, 2) << files << show(update);
            EXPECT_NE(update.err.find("No space left on device"), std::string::npos) << files << show(update);
            EXPECT_EQ(read_file(list), old_list) << files << " files: a failed update changed the list";
            for (const char* left : {"/l.md5.hashpin-tree-new", "/l.md5.state.hashpin-tree-new"}) {
                EXPECT_FALSE(fs::exists(small + left)) << files << " files: " << left << " left to fill the disk";
            }
            ++failed;
        }
    }
    EXPECT_GT(failed, 0) << "no update met a full disk";
    ASSERT_EQ(mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    const run_result next = tree_run({"-u", list, "t"});
    const std::string full_list = tree_run({"t"}).out;
    const std::string left = read_file(list);
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(next.status, 0) << show(next);
    EXPECT_EQ(left, full_list);
}

} // namespace
