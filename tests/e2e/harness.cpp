#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string visible(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else if (c < 32 || c >= 127) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

void PrintTo(const run_result& r, std::ostream* os) {
    *os << "\n--- status " << r.status << "\n--- out:\n" << visible(r.out) << "\n--- err:\n" << visible(r.err) << "\n";
}

void e2e::SetUp() {
    char pattern[] = "/tmp/hashpin-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void e2e::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void e2e::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
}

run_result e2e::run(const invocation& how) const {
    const std::string in_path = dir_ + "/.stdin";
    const std::string out_path = dir_ + "/.stdout";
    const std::string err_path = dir_ + "/.stderr";
    {
        std::ofstream in(in_path, std::ios::binary);
        in.write(how.input.data(), static_cast<std::streamsize>(how.input.size()));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(how.argv0.c_str()));
    for (const auto& a : how.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(120);
        auto redirect = [](const std::string& file, int flags, int target) {
            const int fd = open(file.c_str(), flags, 0644);
            if (fd < 0 || dup2(fd, target) < 0) _exit(121);
            if (fd != target) close(fd);
        };
        if (how.close_stdin) {
            close(STDIN_FILENO);
        } else {
            redirect(how.stdin_path.value_or(in_path), O_RDONLY, STDIN_FILENO);
        }
        if (how.close_stdout) {
            close(STDOUT_FILENO);
        } else {
            redirect(how.stdout_path.value_or(out_path), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        }
        if (how.merged) {
            if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(122);
        } else {
            redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        }
        execv(HASHPIN_BINARY, argv.data());
        _exit(127);
    }
    run_result r;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!how.close_stdout && !how.stdout_path) r.out = read_file(out_path);
    if (!how.merged) r.err = read_file(err_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

std::string digest_line(const std::string& digest, char marker, const std::string& name) {
    return digest + " " + marker + name + "\r\n";
}

bool have_md5sum() { return std::system("command -v md5sum >/dev/null 2>&1") == 0; }

std::string md5sum_of(const std::string& file_path) {
    std::string command = "md5sum -b '" + file_path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char text[33] = {};
    const std::size_t n = fread(text, 1, 32, pipe);
    pclose(pipe);
    return std::string(text, n);
}
