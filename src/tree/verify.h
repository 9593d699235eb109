// What a run of hashpin wrote, held against what hashpin writes for the
// names or entries it was given, byte for byte: every expected text is
// rendered by hashpin's own functions (checklist/report.h, front/generate.h)
// and compared. A run is taken as hashpin's work only when everything it
// wrote is accounted for, nothing is missing and nothing is extra, and its
// exit status is the one its output implies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checklist/report.h"
#include "digest/md5.h"
#include "tree/memory.h"
#include "tree/system.h"

namespace tree {

// hashpin's texts rendered into memory as they leave hashpin: LF as CR LF.
struct text_render {
    bytes* text;
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) const;
};

// What a run came to.
enum class run_problem {
    none,        // hashpin's whole work
    killed,      // ended by a signal (detail: its number)
    status,      // an exit status that its output does not imply (detail: the status)
    output,      // output that is not what hashpin writes for the item at verified
    extra,       // more output than hashpin writes for its items
    write_error, // hashpin could not write its output (its temporary file)
};

struct verdict {
    std::size_t verified = 0; // items from the first whose outcome is known
    run_problem problem = run_problem::none;
    int detail = 0;
};

// What went wrong with a run, in words, naming the item where its output
// stopped being hashpin's.
void describe_problem(bytes& what, const verdict& v, const char* item_name);

// --- Writing a list -----------------------------------------------------------

enum class generated_kind : std::uint8_t {
    unknown,     // not (yet) known: its run failed
    line,        // its line: the digest, the run's marker and its name
    cannot_list, // a name with a line feed or Ctrl-Z
    open_failed, // with the cause of the failed open
    read_error,
};

struct generated {
    generated_kind kind = generated_kind::unknown;
    std::uint8_t cause = 0; // open_failed: the cause's error number (ENOENT, EACCES, EMFILE, EINVAL)
    md5_digest digest{};    // line: the digest its line gave (the rest of the line follows from the run)
};

// How the run was started: the name it was given as element 0, its marker
// ('*' with -b, else ' '), and whether xargs ran it (over ssh), whose status
// for a run with failures is 123 rather than hashpin's 2.
struct generate_run {
    const char* program;
    char marker;
    bool through_xargs;
};

// Holds out (standard output) and err (messages) of a run given the names
// of items against hashpin's. Each item verified gets its outcome: for a
// line, the digest in it, the line being exactly what print_file_line gives
// for that digest, the run's marker and the name. A run that was killed
// keeps the items verified before the end of its output; any other failure
// keeps none.
verdict verify_generated(const generate_run& run, std::string_view out, std::string_view err, sys::exit_info how,
                         const name_store& names, const text_ref* items, std::size_t count, generated* outcomes);

// --- Checking a list ----------------------------------------------------------

// An entry's outcome as a run reported it, or not_known.
inline constexpr std::uint8_t not_known = 0xff;

// Holds the report (err) of `hashpin -c -v` over a list of the named entries,
// and its standard output (out, which must be empty), against hashpin's.
// outcomes[i] gets the check_outcome of entry i, as a number.
verdict verify_checked(const char* program, std::string_view out, std::string_view err, sys::exit_info how,
                       const name_store& names, const text_ref* entries, std::size_t count, std::uint8_t* outcomes);

// --- Over ssh -----------------------------------------------------------------

// The test text that a remote's hashpin digests first, as the shell's printf
// writes it, and the line that hashpin writes for it: text mode joins the
// CR LF and ends at the Ctrl-Z.
inline constexpr char probe_text[] = R"(a\r\nb\032c)";
inline constexpr std::string_view probe_line = "8cdeb44417f3c26826595d5820cf5700\r\n";

} // namespace tree
