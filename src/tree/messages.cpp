/*
 * Builds each of the program's own messages in a byte buffer and writes it to standard error in
 * one piece, while hashpin's texts go through the platform's stream. Notes about parts gather in
 * file-scope storage until say_part_notes() sorts them and passes them to say(). The progress line
 * shares one state: progress_begin() must set it before updates can draw, and the functions that
 * write other text call progress_erase() first.
 */
#include "tree/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/os.h"
#include "platform/output.h"
#include "tree/memory.h"
#include "tree/system.h"

namespace tree {

namespace {

// A format's output as the program writes text: each LF as CR LF.
struct line_sink {
    bytes text;
    void put(char c) {
        if (c == '\n') text.add('\r');
        text.add(c);
    }
    void put(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) put(data[i]);
    }
};

// The answer of the terminal check is kept here after the first question, and width tells the next
// redraw or erase how many columns to cover.
struct progress_state {
    bool asked = false;
    bool terminal = false;
    std::uint64_t total = 0;
    double started = 0;
    double drawn_at = 0;
    std::size_t width = 0; // of the line on the screen, 0 when none is
};
progress_state progress;

void write_error_now(const bytes& text) {
    platform::os::write_all(platform::os::standard_error_fd, text.data(), text.size());
}

// 1536 -> "1.5 KiB"
void add_amount(bytes& out, double amount) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    // The loop stops at the last unit, so 2048 PiB is printed as "2048.0 PiB" and never indexes
    // past the table.
    while (amount >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        amount /= 1024;
        ++unit;
    }
    if (unit == 0) {
        append_format(out, "%.0f %s", amount, units[unit]);
    } else {
        append_format(out, "%.1f %s", amount, units[unit]);
    }
}

// The C library's formats (the program's own texts take %zu and the like).
[[gnu::format(HASHPIN_TREE_PRINTF, 2, 0)]] void format_into(bytes& text, const char* format, va_list args) {
    // The first vsnprintf, which only measures, uses up args; the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    if (size > 0) {
        const std::size_t start = text.size();
        // One byte more than the text, for the NUL that vsnprintf writes, then cut off again: "%d"
        // with 42 measures 2, grows the buffer by 3 and leaves it 2 longer.
        text.resize(start + static_cast<std::size_t>(size) + 1);
        if (std::vsnprintf(text.data() + start, static_cast<std::size_t>(size) + 1, format, again) != size) {
            text.resize(start); // (a format that cannot be written says nothing)
        } else {
            text.resize(start + static_cast<std::size_t>(size));
        }
    }
    va_end(again);
}

} // namespace

void append_format(bytes& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_into(text, format, args);
    va_end(args);
}

namespace {

struct part_note {
    std::size_t part;
    std::size_t order; // among all notes, as they came
    text_ref text;     // what follows "part N"
};
growing<part_note> notes;
name_store note_texts;

// The count before the push serves as the note's order: 0 for the first, 1 for the second.
void add_note(std::size_t part, const bytes& text) { notes.push({part, notes.size(), note_texts.add(text.view())}); }

} // namespace

void note_for_part(std::size_t part, const char* format, ...) {
    bytes text;
    text.add(": ");
    va_list args;
    va_start(args, format);
    format_into(text, format, args);
    va_end(args);
    add_note(part, text);
}

void say_part_notes() {
    // std::sort may reorder equal elements, so notes of the same part are told apart by their
    // order of arrival.
    std::sort(notes.begin(), notes.end(), [](const part_note& a, const part_note& b) {
        return a.part != b.part ? a.part < b.part : a.order < b.order;
    });
    // Parts are counted from 0 inside the program and from 1 in messages.
    for (const part_note& note : notes) say("part %zu%s", note.part + 1, note_texts.c_str(note.text));
    notes.clear();
}

void say(const char* format, ...) {
    progress_erase();
    bytes text;
    va_list args;
    va_start(args, format);
    format_into(text, format, args);
    va_end(args);
    line_sink sink;
    sink.text.add(own_name);
    sink.text.add(": ");
    sink.put(text.data(), text.size());
    sink.put('\n');
    write_error_now(sink.text);
}

void say_part_failure(std::size_t part, std::string_view host, const char* what, std::string_view said) {
    bytes text;
    if (!host.empty()) {
        text.add(" on ");
        text.add(host);
    }
    text.add(": ");
    text.add(what);
    // The first line of what it said, without its line end.
    std::size_t end = said.find('\n');
    // With "Killed\r\n" the LF is found at 7 and the CR before it is dropped, leaving 6 bytes. An
    // empty first line adds no second colon.
    if (end == std::string_view::npos) end = said.size();
    while (end > 0 && said[end - 1] == '\r') --end;
    if (end > 0) {
        text.add(": ");
        text.append(said.data(), end);
    }
    add_note(part, text);
}

void report_printer::print(const char* format, ...) {
    progress_erase();
    va_list args;
    va_start(args, format);
    platform::vprint_error(format, args);
    va_end(args);
}

void report_open_failure(const char* name, int cause) {
    progress_erase();
    // Set after the erase, whose write could change errno.
    errno = cause;
    platform::report_open_error(name);
}

bool progress_wanted() {
    if (!progress.asked) {
        progress.asked = true;
        progress.terminal = platform::os::is_terminal(platform::os::standard_error_fd);
    }
    return progress.terminal;
}

void progress_begin(std::uint64_t total_bytes) {
    // Called for its effect: progress_update() reads the stored answer and does not ask for
    // itself.
    progress_wanted();
    progress.total = total_bytes;
    progress.started = sys::now();
    progress.drawn_at = 0;
}

void progress_update(std::uint64_t done_bytes) {
    if (!progress.terminal || progress.total == 0) return;
    const double now = sys::now();
    const double elapsed = now - progress.started;
    // Nothing is drawn in the first second, and later calls less than a quarter second after the
    // last drawing return early, so callers may report as often as they like.
    if (elapsed < 1.0 || now - progress.drawn_at < 0.25) return;
    progress.drawn_at = now;
    // Without this cap, a count above the total would make the unsigned subtraction for the time
    // left wrap round.
    if (done_bytes > progress.total) done_bytes = progress.total;
    const double rate = static_cast<double>(done_bytes) / elapsed;
    bytes line;
    line.add('\r');
    line.add(own_name);
    line.add(": ");
    add_amount(line, static_cast<double>(done_bytes));
    line.add(" of ");
    add_amount(line, static_cast<double>(progress.total));
    line.add(", ");
    add_amount(line, rate);
    line.add("/s");
    if (rate > 0) {
        // Whole seconds, cut down (rounding of the C library's would need libm).
        const auto left = static_cast<unsigned long>(static_cast<double>(progress.total - done_bytes) / rate);
        // 3725 seconds left are shown as 1:02:05.
        append_format(line, ", %lu:%02lu:%02lu left", left / 3600, left / 60 % 60, left % 60);
    }
    // Spaces over what a longer line left, then back to the end of this one.
    const std::size_t width = line.size() - 1;
    // The width leaves out the leading CR. If the old line had 60 columns and this one has 57,
    // three spaces blank the rest and three backspaces bring the cursor back.
    for (std::size_t n = width; n < progress.width; ++n) line.add(' ');
    for (std::size_t n = width; n < progress.width; ++n) line.add('\b');
    progress.width = width;
    write_error_now(line);
}

void progress_erase() {
    if (progress.width == 0) return;
    bytes line;
    line.add('\r');
    for (std::size_t n = 0; n < progress.width; ++n) line.add(' ');
    line.add('\r');
    // Zero marks the screen as clear, so a further erase writes nothing until a line is drawn
    // again.
    progress.width = 0;
    write_error_now(line);
}

} // namespace tree
