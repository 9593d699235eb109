// What hashpin-tree says on standard error: its own messages, hashpin's texts
// as one hashpin run would write them, and the progress line on a terminal,
// which is erased before anything else is written there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tree {

class bytes;

// The formats of append_format(), say() and note_for_part() go to the C
// library's vsnprintf: on MinGW-w64 its own C99 one (which C++ programs get
// there), which GCC checks as gnu_printf; its printf is msvcrt's, which has
// no %zu. (Clang checks printf by the C standard on every target.)
#if defined(__MINGW32__) && !defined(__clang__)
#define HASHPIN_TREE_PRINTF gnu_printf
#else
#define HASHPIN_TREE_PRINTF printf
#endif

// Adds the formatted text to text (the C library's formats: %zu and the like).
[[gnu::format(HASHPIN_TREE_PRINTF, 2, 3)]] void append_format(bytes& text, const char* format, ...);

// The name that begins the program's own messages.
inline constexpr char own_name[] = "hashpin-tree";

// Writes "hashpin-tree: ", the text and a line end on standard error, at
// once (whatever hashpin's texts wait in standard error's buffer).
[[gnu::format(HASHPIN_TREE_PRINTF, 1, 2)]] void say(const char* format, ...);

// What is to be said of a part ("hashpin-tree: part N: ..."): kept until
// every part has ended, then said in the order of the parts, so that what a
// run says does not hang on which part ended first.
[[gnu::format(HASHPIN_TREE_PRINTF, 2, 3)]] void note_for_part(std::size_t part, const char* format, ...);
void say_part_notes();

// A part that failed, noted as "part N[ on HOST]: WHAT[: the first line of what it said]".
void say_part_failure(std::size_t part, std::string_view host, const char* what, std::string_view said);

// Standard error for hashpin's texts (checklist/report.h, front/generate.h):
// hashpin's own output stream, so that they leave as one hashpin run's would.
struct report_printer {
    [[gnu::format(printf, 1, 2)]] static void print(const char* format, ...);
};

// A file that could not be opened, with the text of its cause (ENOENT,
// EACCES, EMFILE or EINVAL), written as hashpin writes it: at once.
void report_open_failure(const char* name, int cause);

// The progress line: shown only when standard error is a terminal, and only
// once the run has taken a second; redrawn in place at most a few times a
// second, erased before any other text and at the end.
void progress_begin(std::uint64_t total_bytes);
// Whether the line may be shown at all: standard error is a terminal.
bool progress_wanted();
void progress_update(std::uint64_t done_bytes);
void progress_erase();

} // namespace tree
