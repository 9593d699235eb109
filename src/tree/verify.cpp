#include "tree/verify.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "checklist/checklist.h"
#include "front/generate.h"
#include "platform/format.h"
#include "platform/os.h"
#include "platform/output.h"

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

// hashpin's texts as the program writes them, before LF becomes CR LF.
struct raw_sink {
    bytes& text;
    void put(char c) { text.add(c); }
    void put(const char* data, std::size_t size) { text.append(data, size); }
};
struct raw_render {
    bytes* text;
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) const {
        raw_sink sink{*text};
        va_list args;
        va_start(args, format);
        platform::format(sink, format, args);
        va_end(args);
    }
};

void add_translated(bytes& out, std::string_view raw) {
    for (const char c : raw) {
        if (c == '\n') out.add('\r');
        out.add(c);
    }
}

// Whether data holds expected at at, and if so moves at past it.
bool take(std::string_view data, std::size_t& at, std::string_view expected) {
    if (slice(data, at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
}
bool take(std::string_view data, std::size_t& at, const bytes& expected) { return take(data, at, expected.view()); }

// A run's standard error as hashpin fills it: the line of a file it could
// not open at once, every other text through its buffer, which it writes out
// when the buffer is full and another byte comes, and as it ends. Over xargs,
// every hashpin that xargs starts writes its buffer out as it ends, after
// whichever name: there the texts that wait may have gone out at any point
// before a line written at once.
class error_model {
public:
    error_model(std::string_view err, bool many_runs) : err_(err), many_runs_(many_runs) {}

    // A text of item's through the buffer, as the program writes it; false
    // where a buffer written out on the way is not what the run wrote there.
    bool buffered(std::string_view raw, std::size_t item) {
        if (waiting_.empty()) first_waiting_ = item;
        std::size_t done = 0;
        while (done < raw.size()) {
            if (!many_runs_ && waiting_.size() == platform::output_buffer_size) {
                if (!write_out(waiting_.size())) return false;
                first_waiting_ = item;
            }
            // As much as the buffer takes before it is full.
            std::size_t room = raw.size() - done;
            if (!many_runs_) room = std::min(room, platform::output_buffer_size - waiting_.size());
            waiting_.append(raw.data() + done, room);
            done += room;
        }
        return true;
    }

    // A line written at once (CR LF as it leaves); false where the run did
    // not write it next.
    bool at_once(const bytes& expected) {
        if (take(err_, at_, expected)) return true;
        if (!many_runs_ || waiting_.empty()) return false;
        // What waited went out before it, whole or in part: the most of it
        // that the run wrote there, a byte of the text at a time.
        std::size_t raw = 0;
        std::size_t written = 0;
        for (; raw < waiting_.size(); ++raw) {
            const char c = waiting_[raw];
            const std::string_view as_written = c == '\n' ? std::string_view{"\r\n"} : std::string_view{&c, 1};
            std::size_t at = at_ + written;
            if (!take(err_, at, as_written)) break;
            written = at - at_;
        }
        for (; raw > 0; --raw) {
            std::size_t at = at_ + written;
            if (take(err_, at, expected)) {
                at_ = at;
                drop(raw);
                return true;
            }
            written -= waiting_[raw - 1] == '\n' ? 2 : 1;
        }
        return false;
    }

    // The end of the run: what waits written out, and nothing after it.
    bool finish() { return write_out(waiting_.size()) && at_ == err_.size(); }

    // The first item whose text is not yet seen in what the run wrote
    // (count when there is none).
    [[nodiscard]] std::size_t unseen_from(std::size_t count) const { return waiting_.empty() ? count : first_waiting_; }

private:
    // The first size bytes waiting, written out.
    bool write_out(std::size_t size) {
        bytes out;
        add_translated(out, slice(waiting_.view(), 0, size));
        if (!take(err_, at_, out)) return false;
        drop(size);
        return true;
    }
    void drop(std::size_t size) {
        const std::size_t left = waiting_.size() - size;
        if (size > 0 && left > 0) std::memmove(waiting_.data(), waiting_.data() + size, left);
        waiting_.resize(left);
    }

    std::string_view err_;
    bool many_runs_;
    std::size_t at_ = 0;
    bytes waiting_;                 // the texts not yet written out, as the program wrote them
    std::size_t first_waiting_ = 0; // the item whose text begins them
};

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
    const raw_render raw{&expected};
    error_model errors(err, run.through_xargs);
    std::size_t out_at = 0;
    int failures = 0;
    std::size_t n = 0;
    bool written_out = true; // each buffer the run wrote out was as hashpin writes it
    for (; n < count && written_out; ++n) {
        const char* name = names.c_str(items[n]);
        generated& outcome = outcomes[n];

        // A name that no list can hold is said through the buffer, never opened.
        if (!list_can_hold(name)) {
            expected.clear();
            report_cannot_list(raw, run.program, name);
            written_out = errors.buffered(expected.view(), n);
            outcome.kind = generated_kind::cannot_list;
            ++failures;
            continue;
        }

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

        // Or the line of a failed open, written at once.
        bool found = false;
        for (const int cause : open_causes) {
            expected.clear();
            render.print("%s: %s\n", name, platform::os::open_error_text(cause));
            if (errors.at_once(expected)) {
                outcome.kind = generated_kind::open_failed;
                outcome.cause = static_cast<std::uint8_t>(cause);
                found = true;
                break;
            }
        }
        // Or else a read error, which waits in the buffer: it is seen
        // when the buffer is written out, or the run was not hashpin's.
        if (!found) {
            expected.clear();
            report_read_error(raw, run.program, name);
            written_out = errors.buffered(expected.view(), n);
            outcome.kind = generated_kind::read_error;
        }
        ++failures;
    }
    // What the run wrote is known up to the first text not seen; all of it
    // when the run ended and its buffers held the rest.
    const bool whole = written_out && n == count && out_at == out.size() && errors.finish();
    v.verified = whole ? count : errors.unseen_from(written_out ? n : n - 1);
    if (how.signalled) {
        v.problem = run_problem::killed;
        v.detail = how.code;
        // What it finished before it was stopped stands.
        for (std::size_t k = v.verified; k < n; ++k) outcomes[k] = generated{};
        return v;
    }
    if (!whole) {
        bytes text;
        render_write_error(text, run.program);
        if (err.ends_with(text.view())) {
            v.problem = run_problem::write_error;
        } else if (written_out && n == count && out_at != out.size() && errors.finish()) {
            v.problem = run_problem::extra;
        } else {
            v.problem = run_problem::output;
        }
    } else {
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
