// What the two Windows files of hashpin-tree's seam share (system_windows.cpp
// and walk_windows.cpp): names between the wide-character API and the ANSI
// code page in which hashpin.exe takes them on its command line, the
// command line's words as they were typed, and Windows' error codes as the
// error numbers of the seam. Empty elsewhere.
#pragma once

#if defined(_WIN32)

#include <cstddef>
#include <cstdint>

#include "tree/memory.h"
#include "tree/system.h"

namespace tree::sys::windows {

// Wide text, ended by a null that its size does not count (c_str()).
class wide_text : public growing<wchar_t> {
public:
    void add(const wchar_t* text, std::size_t count) { append(text, count); }
    void add(const wchar_t* text);
    void add(wchar_t c) { push(c); }
    // The text with its null after it, writable (as CreateProcessW wants it).
    wchar_t* terminated() {
        reserve(size() + 1);
        data()[size()] = L'\0';
        return data();
    }
    const wchar_t* c_str() { return terminated(); }
};

// ANSI bytes (as hashpin.exe takes names) as wide text, added to wide. The
// bytes of any name that came from a wide one by to_ansi give it back.
void to_wide(const char* ansi, std::size_t size, wide_text& wide);
void to_wide(const char* ansi, wide_text& wide);

// Wide text in the ANSI code page, added to ansi, without any "best fit" (a
// letter taken for a look-alike): true when every character has its own
// bytes there; otherwise each that has none is written as '?', and false.
bool to_ansi(const wchar_t* wide, std::size_t count, bytes& ansi);

// A path of this program's own choosing (its temporary folder, the folder of
// hashpin.exe) in the ANSI code page: as it is, or, where the code page
// lacks a character of it, its short (8.3) name, which has none but ASCII.
// False (with ansi written as to_ansi writes it) when neither can be had.
bool to_ansi_path(const wchar_t* wide, bytes& ansi);

// The ANSI code page's number, for messages.
unsigned ansi_code_page();

// The word of the command line that the argument main() was given at this
// address came from, exactly as it was typed (the command line is split into
// wide words by the C runtime's own rules, the rules that split it into
// main()'s). False when argument is not one of main()'s.
bool typed_argument(const char* argument, wide_text& wide);

// A time of Windows (100 ns since 1601) as seconds and nanoseconds since 1970,
// on the scale of wall_clock().
void unix_time_of(std::int64_t ticks, std::int64_t& seconds, std::uint32_t& nanoseconds);

// The stamps of the file that a wide path leads to (stamps_of).
bool stamps_of_wide(const wchar_t* path, file_stamps& stamps);

// A Windows error code as an error number of the seam (error_text): the C
// runtime's number for the causes it has one for (ENOENT, EACCES, ...), so
// that the texts are the ones hashpin.exe writes; else the code, negative.
int error_number(unsigned long code);

} // namespace tree::sys::windows

#endif
