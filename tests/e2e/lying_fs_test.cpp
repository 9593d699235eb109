// Files on a real file system that reports a stale size: a FUSE mount
// (lying_fs.cpp) whose files keep the size they had when first looked up,
// however they grow, and hand out a page per read. Every byte is digested
// all the same, in both modes, and a list on such a mount is read to its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "platform/input.h"

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t chunk = platform::input_chunk_size;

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
#if defined(LYING_FS_PROGRAM)
        const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) GTEST_SKIP() << "/dev/fuse cannot be opened here: " << std::strerror(errno);
        close(fuse);
        ASSERT_EQ(mkdir(path("back").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path("mnt").c_str(), 0755), 0);
        const std::string log = path("lying_fs.log");
        server_ = fork();
        if (server_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execl(LYING_FS_PROGRAM, "lying_fs", path("back").c_str(), path("mnt").c_str(), nullptr);
            _exit(127);
        }
        ASSERT_GT(server_, 0);
        // Mounted once the folder is on another device than its parent.
        struct stat parent {};
        ASSERT_EQ(stat(path("").c_str(), &parent), 0);
        for (int tries = 0; tries < 200 && !mounted_; ++tries) {
            struct stat mount_point {};
            mounted_ = stat(path("mnt").c_str(), &mount_point) == 0 && mount_point.st_dev != parent.st_dev;
            if (!mounted_) {
                int status = 0;
                if (waitpid(server_, &status, WNOHANG) == server_) {
                    server_ = -1;
                    GTEST_SKIP() << "the FUSE file system cannot be mounted here: " << read_file(log);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        if (!mounted_) GTEST_SKIP() << "the FUSE file system did not appear within 5 seconds: " << read_file(log);
#else
        GTEST_SKIP() << "no FUSE file system to mount: " << LYING_FS_MISSING;
#endif
    }

    void TearDown() override {
        if (mounted_) {
            const std::string unmount =
                "fusermount3 -u '" + path("mnt") + "' 2>/dev/null || umount '" + path("mnt") + "'";
            EXPECT_EQ(std::system(unmount.c_str()), 0) << "could not unmount " << path("mnt");
        }
        if (server_ > 0) {
            int status = 0;
            for (int tries = 0; tries < 200 && waitpid(server_, &status, WNOHANG) == 0; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            if (waitpid(server_, &status, WNOHANG) == 0) {
                kill(server_, SIGKILL);
                waitpid(server_, &status, 0);
            }
        }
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
    pid_t server_ = -1;
    bool mounted_ = false;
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

} // namespace
