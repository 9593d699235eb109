#include "tree/verify.h"

#include <array>
#include <cerrno>
#include <cstdarg>

#include "checklist/checklist.h"
#include "front/generate.h"
#include "platform/format.h"
#include "platform/os.h"

namespace tree {

namespace {

struct crlf_sink {
    bytes& text;
    void put(char c) {
        if (c == '\n') text.add('\r');
        text.add(c);
    }
    void put(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) put(data[i]);
    }
};

// Whether data holds expected at at, and if so moves at past it.
bool take(std::string_view data, std::size_t& at, const bytes& expected) {
    if (slice(data, at, expected.size()) != expected.view()) return false;
    at += expected.size();
    return true;
}

// The four causes of a failed open, whose texts a run may write.
constexpr std::array<int, 4> open_causes = {ENOENT, EACCES, EMFILE, EINVAL};

// hashpin's message when its standard output could not be written.
void render_write_error(bytes& text, const char* program) {
    text.clear();
    text_render{&text}.print("%s: write error on stdout\n", program);
}

// What went wrong where the items ran out or the output did.
void judge(verdict& v, std::string_view err, std::size_t err_at, const char* program, bool complete, bool consumed) {
    if (complete && consumed) return;
    bytes text;
    render_write_error(text, program);
    std::size_t at = err_at;
    if (take(err, at, text)) {
        v.problem = run_problem::write_error;
    } else {
        v.problem = complete ? run_problem::extra : run_problem::output;
    }
}

} // namespace

void describe_problem(bytes& what, const verdict& v, const char* item_name) {
    const text_render words{&what};
    switch (v.problem) {
    case run_problem::none:
        break;
    case run_problem::killed:
        words.print("hashpin was killed by signal %d", v.detail);
        break;
    case run_problem::status:
        words.print("hashpin ended with status %d, which its output does not explain", v.detail);
        break;
    case run_problem::output:
        words.print("its output is not what hashpin writes, from %s on", item_name);
        break;
    case run_problem::extra:
        words.print("its output holds more than hashpin writes for its names");
        break;
    case run_problem::write_error:
        words.print("hashpin could not write its output in the temporary folder");
        break;
    }
}

void text_render::print(const char* format, ...) const {
    crlf_sink sink{*text};
    va_list args;
    va_start(args, format);
    platform::format(sink, format, args);
    va_end(args);
}

verdict verify_generated(const generate_run& run, std::string_view out, std::string_view err, sys::exit_info how,
                         const name_store& names, const text_ref* items, std::size_t count, generated* outcomes) {
    verdict v;
    bytes expected;
    const text_render render{&expected};
    std::size_t out_at = 0;
    std::size_t err_at = 0;
    int failures = 0;
    std::size_t n = 0;
    for (; n < count; ++n) {
        const char* name = names.c_str(items[n]);
        generated& outcome = outcomes[n];

        // Its line: 32 lowercase hexadecimal digits, then the rest as hashpin writes it.
        if (out.size() - out_at >= 32) {
            md5_digest digest{};
            bool digits = true;
            for (std::size_t k = 0; k < 16 && digits; ++k) {
                const int high = hex_value(static_cast<unsigned char>(out[out_at + 2 * k]));
                const int low = hex_value(static_cast<unsigned char>(out[out_at + 2 * k + 1]));
                digits = high >= 0 && low >= 0;
                digest[k] = static_cast<std::uint8_t>(high * 16 + low);
            }
            expected.clear();
            if (digits) print_file_line(render, digest, run.marker, name);
            if (digits && take(out, out_at, expected)) {
                outcome.kind = generated_kind::line;
                outcome.digest = digest;
                continue;
            }
        }

        // Or its message.
        bool found = false;
        for (const int cause : open_causes) {
            expected.clear();
            render.print("%s: %s\n", name, platform::os::open_error_text(cause));
            if (take(err, err_at, expected)) {
                outcome.kind = generated_kind::open_failed;
                outcome.cause = static_cast<std::uint8_t>(cause);
                found = true;
                break;
            }
        }
        if (!found) {
            expected.clear();
            report_read_error(render, run.program, name);
            if (take(err, err_at, expected)) {
                outcome.kind = generated_kind::read_error;
                found = true;
            }
        }
        if (!found) {
            expected.clear();
            report_cannot_list(render, run.program, name);
            if (take(err, err_at, expected)) {
                outcome.kind = generated_kind::cannot_list;
                found = true;
            }
        }
        if (!found) break;
        ++failures;
    }
    v.verified = n;
    judge(v, err, err_at, run.program, n == count, out_at == out.size() && err_at == err.size());
    if (how.signalled) {
        v.problem = run_problem::killed;
        v.detail = how.code;
        return v; // what it finished before it was stopped stands
    }
    if (v.problem == run_problem::none) {
        const int wanted = failures == 0 ? 0 : run.through_xargs ? 123 : 2;
        if (how.code != wanted) {
            v.problem = run_problem::status;
            v.detail = how.code;
        }
    }
    if (v.problem != run_problem::none) {
        // Nothing of a run that did not do what hashpin does is taken.
        for (std::size_t k = 0; k < n; ++k) outcomes[k] = generated{};
        v.verified = 0;
    }
    return v;
}

verdict verify_checked(const char* program, std::string_view out, std::string_view err, sys::exit_info how,
                       const name_store& names, const text_ref* entries, std::size_t count, std::uint8_t* outcomes) {
    verdict v;
    bytes expected;
    const text_render render{&expected};
    check_report report{program, true};
    std::size_t at = 0;
    std::size_t n = 0;
    for (; n < count; ++n) {
        const char* name = names.c_str(entries[n]);
        expected.clear();
        check_report column = report;
        report_entry(render, column, name);
        std::size_t after = at;
        if (!take(err, after, expected)) break;
        bool found = false;
        for (const check_outcome outcome :
             {check_outcome::matched, check_outcome::failed, check_outcome::cannot_open, check_outcome::read_error}) {
            check_report tried = column;
            expected.clear();
            report_outcome(render, tried, name, outcome);
            std::size_t end = after;
            if (take(err, end, expected)) {
                report = tried;
                at = end;
                outcomes[n] = static_cast<std::uint8_t>(outcome);
                found = true;
                break;
            }
        }
        if (!found) break;
    }
    v.verified = n;
    int wanted = -1;
    bool consumed = false;
    if (n == count) {
        expected.clear();
        wanted = finish_report(render, report, false, nullptr);
        std::size_t end = at;
        consumed = take(err, end, expected) && end == err.size() && out.empty();
    }
    judge(v, err, at, program, n == count, consumed);
    if (how.signalled) {
        v.problem = run_problem::killed;
        v.detail = how.code;
        return v;
    }
    if (v.problem == run_problem::none && how.code != wanted) {
        v.problem = run_problem::status;
        v.detail = how.code;
    }
    if (v.problem != run_problem::none) {
        for (std::size_t k = 0; k < n; ++k) outcomes[k] = not_known;
        v.verified = 0;
    }
    return v;
}

} // namespace tree
