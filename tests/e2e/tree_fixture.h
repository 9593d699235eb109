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
#include <filesystem>
#include <sstream>
#include <string>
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
        for (const auto& root : roots) {
            std::string shown = root;
            if (windows_tree_target()) std::replace(shown.begin(), shown.end(), '/', '\\');
            find_model(dir(), root, windows_tree_target() ? root : shown, names);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // hashpin-tree with these arguments, its temporary folder in the test's
    // own, which must be empty again afterwards.
    run_result tree_run(std::vector<std::string> args, invocation how = {}) const {
        how.tree = true;
        how.args = std::move(args);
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
    // a fifo, empty folders.
    void make_awkward_tree() const {
        make("d/a", "abc");
        make("d/-b", "dash");
        make("d/sp ace/f", "text\r\nmore\r\n");
        make("d/cr\r", "cr");
        make("d/tab\tname");
        make("d/sub/deeper/g", "before\x1a"
                               "after");
        make("d/sub/deeper/h", std::string(70000, '\r') + "\n");
        make("d/empty");
        std::string big(300000, '\0');
        for (std::size_t n = 0; n < big.size(); ++n) big[n] = static_cast<char>(n * 7919 % 251);
        make("d/big", big);
        fs::create_directories(path("d/emptydir/inner"));
        make("e/x", "e");
        if (!windows_tree_target()) {
            make("d/caf\xe9", "latin");
            make("d/star*", "wildcard");
            fs::create_symlink("a", path("d/link"));
            fs::create_directory_symlink("sub", path("d/dirlink"));
            mkfifo(path("d/fifo").c_str(), 0600);
        }
    }

    std::string temporary_;
};

} // namespace tree_tests
