// What the end-to-end tests of hashpin-tree share: how it is started (its
// hashpin, the emulator of a cross build), a walk of the test's own that
// names files as find does, and the fixture that runs it with its temporary
// folder in the test's own and compares it with one hashpin run.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace tree_tests {

namespace fs = std::filesystem;

// The hashpin that hashpin-tree runs in these tests: the one under test, or
// in a build for another processor a wrapper named hashpin that runs it.
inline const char* hashpin_for_tree() {
#if defined(HASHPIN_TREE_HASHPIN)
    return HASHPIN_TREE_HASHPIN;
#else
    return HASHPIN_BINARY;
#endif
}

// The command that starts hashpin-tree with these arguments: through the
// emulator in a build for another processor.
inline std::vector<std::string> tree_command(std::vector<std::string> args) {
    std::vector<std::string> words;
#if defined(HASHPIN_EMULATOR)
    std::istringstream split(HASHPIN_EMULATOR);
    for (std::string word; split >> word;) words.push_back(word);
    words.insert(words.end(), {"-0", "hashpin-tree"});
#endif
    words.emplace_back(HASHPIN_TREE_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Starts it in the background, in folder, with standard input from in
// (-1: as it is), output and messages thrown away.
inline pid_t start_tree(const std::string& folder, const std::vector<std::string>& args, int in = -1) {
    const std::vector<std::string> words = tree_command(args);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (in >= 0) dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(folder.c_str()) != 0) _exit(120);
        std::vector<char*> argv;
        for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

inline char separator() { return windows_tree_target() ? '\\' : '/'; }

inline bool ends_in_separator(const std::string& root) {
    return !root.empty() && (root.back() == '/' || (windows_tree_target() && root.back() == '\\'));
}

// The name of a file below root, as find (and the walk) names it: root as
// typed, then the path below it, joined as the target joins names.
inline std::string walked(const std::string& root, std::string below) {
    if (windows_tree_target()) std::replace(below.begin(), below.end(), '/', '\\');
    return ends_in_separator(root) ? root + below : root + separator() + below;
}

// The names that `find ROOT -type f` prints, as this test sees the tree:
// symbolic links not followed (a root's own neither), a root that is a
// regular file listed as it is.
inline void find_model(const std::string& dir, const std::string& root, const std::string& shown,
                       std::vector<std::string>& names) {
    struct stat st {};
    const std::string path = dir + "/" + root;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        names.push_back(shown);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return;
    std::vector<std::string> entries;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(name);
    }
    closedir(folder);
    for (const auto& name : entries) {
        const std::string below = ends_in_separator(shown) ? shown + name : shown + separator() + name;
        find_model(dir, root + "/" + name, below, names);
    }
}

inline std::string show(const run_result& r) { return ::testing::PrintToString(r); }

// The folders that hashpin-tree.exe makes for its parts. Wine gives Windows
// programs a TEMP of its own, in the prefix (and TMPDIR is wine's), so they
// are looked for there: HASHPIN_TREE_WINDOWS_TEMP names the prefix's folder
// of users, each with its Temp. The tests that run hashpin-tree.exe run one
// at a time under wine (tests/windows.cmake), so a folder that is there
// after a run and was not before is that run's.
inline std::set<std::string> windows_temporary_folders() {
    std::set<std::string> folders;
    const char* users = std::getenv("HASHPIN_TREE_WINDOWS_TEMP");
    EXPECT_NE(users, nullptr) << "HASHPIN_TREE_WINDOWS_TEMP: where hashpin-tree.exe's temporary folders are";
    if (users == nullptr) return folders;
    std::error_code error;
    for (const auto& user : fs::directory_iterator(users, error)) {
        // (Public has none.)
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(user.path() / "Temp", none)) {
            if (entry.path().filename().string().starts_with("hashpin-tree.")) folders.insert(entry.path().string());
        }
    }
    EXPECT_FALSE(error) << users << ": " << error.message();
    return folders;
}

// The folders in after that are not in before.
inline std::string left_behind(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string left;
    for (const auto& folder : after) {
        if (before.count(folder) == 0) left += folder + " ";
    }
    return left;
}

// The processes whose command line holds text (wine shows a Windows
// program's own command line there).
inline std::vector<std::string> processes_with(const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = read_file(entry.path().string() + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) found.push_back(name + ": " + line);
    }
    return found;
}

inline std::string visible_list(const std::vector<std::string>& names) {
    std::string all;
    for (const auto& n : names) all += n + "|";
    return all;
}

class tree : public e2e {
protected:
    void SetUp() override {
        e2e::SetUp();
        temporary_ = path(".tmp");
        fs::create_directory(temporary_);
    }

    // A file with these bytes; the folders on its way are made.
    void make(const std::string& name, const std::string& bytes = "") const {
        fs::create_directories(fs::path(path(name)).parent_path());
        write_file(name, bytes);
    }

    std::vector<std::string> found(const std::vector<std::string>& roots) const {
        std::vector<std::string> names;
        for (const auto& root : roots) find_model(dir(), root, root, names);
        std::sort(names.begin(), names.end());
        return names;
    }

    // hashpin-tree with these arguments, its temporary folder in the test's
    // own, which must be empty again afterwards (hashpin-tree.exe's in
    // wine's, where it must leave none).
    run_result tree_run(std::vector<std::string> args, invocation how = {}) const {
        how.tree = true;
        how.args = std::move(args);
        if (windows_tree_target()) {
            const std::set<std::string> before = windows_temporary_folders();
            run_result r = run(how);
            EXPECT_EQ(left_behind(before, windows_temporary_folders()), "")
                << "hashpin-tree.exe left its temporary folder";
            return r;
        }
        how.env.push_back("TMPDIR=" + temporary_);
        const bool named =
            std::any_of(how.env.begin(), how.env.end(), [](const std::string& e) { return e.starts_with("HASHPIN="); });
        if (!windows_tree_target() && !named) how.env.push_back(std::string("HASHPIN=") + hashpin_for_tree());
        run_result r = run(how);
        EXPECT_TRUE(fs::is_empty(temporary_)) << "hashpin-tree left files in its temporary folder";
        return r;
    }

    // One hashpin over the names, the options first.
    run_result one(std::vector<std::string> options, const std::vector<std::string>& names) const {
        options.emplace_back("--");
        options.insert(options.end(), names.begin(), names.end());
        return run(options);
    }

    // The awkward tree: odd names, a big file among small ones, links,
    // a fifo, empty folders. (Windows has no control character in a name,
    // and no name for a byte outside its code page; its programs see a
    // symbolic link to a file, and a fifo, as a file.)
    void make_awkward_tree() const {
        make("d/a", "abc");
        make("d/-b", "dash");
        make("d/sp ace/f", "text\r\nmore\r\n");
        make("d/sub/deeper/g", "before\x1a"
                               "after");
        make("d/sub/deeper/h", std::string(70000, '\r') + "\n");
        make("d/empty");
        std::string big(300000, '\0');
        for (std::size_t n = 0; n < big.size(); ++n) big[n] = static_cast<char>(n * 7919 % 251);
        make("d/big", big);
        fs::create_directories(path("d/emptydir/inner"));
        make("e/x", "e");
        fs::create_directory_symlink("sub", path("d/dirlink"));
        if (windows_tree_target()) {
            make("d/caf\xc3\xa9", "latin"); // in UTF-8, as wine reads Linux names
        } else {
            make("d/cr\r", "cr");
            make("d/tab\tname");
            make("d/caf\xe9", "latin");
            make("d/star*", "wildcard");
            fs::create_symlink("a", path("d/link"));
            mkfifo(path("d/fifo").c_str(), 0600);
        }
    }

    // Empties the temporary folder after a hashpin-tree was killed: a part it
    // left may still be making its files there for a while (under an
    // emulator, long after the kill), so what cannot be removed yet is tried
    // again, for up to ten seconds.
    void clear_temporary() const {
        for (int attempt = 0;; ++attempt) {
            std::error_code error;
            std::vector<fs::path> left;
            for (fs::directory_iterator it(temporary_, error), end; !error && it != end; it.increment(error)) {
                left.push_back(it->path());
            }
            for (const fs::path& p : left) fs::remove_all(p, error);
            if (!error && fs::is_empty(temporary_)) return;
            ASSERT_LT(attempt, 200) << "the temporary folder cannot be emptied: " << error.message();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string temporary_;
};

} // namespace tree_tests
