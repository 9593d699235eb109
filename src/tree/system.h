// The operating system beneath hashpin-tree (namespace tree::sys): processes,
// files of its temporary folder, interruptions, the clock. One file for each
// kind of system (system_posix.cpp, system_windows.cpp); names are bytes as
// hashpin takes them on its command line (on Windows, the ANSI code page).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/memory.h"

namespace tree::sys {

// What says whether a file may have changed since it was seen: which file it
// is (device and inode; on Windows the volume's serial number and the file's
// index), and the times of its last change of data and of status, to the
// nanosecond (on Windows the last-write and change times, in 100 ns).
struct file_stamps {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_s = 0;
    std::uint32_t modified_ns = 0;
    std::int64_t changed_s = 0;
    std::uint32_t changed_ns = 0;
    bool known = false; // false when the file could not be looked at
};

// The stamps of the file a path leads to (links followed); false when it
// cannot be looked at.
bool stamps_of(const char* path, file_stamps& stamps);

// The time now, on the clock that file times are taken from.
void wall_clock(std::int64_t& seconds, std::uint32_t& nanoseconds);

// The text of an error number of this system, for messages.
const char* error_text(int error);

// Keeps main()'s arguments, so that the walk can take a root exactly as it
// was typed: on Windows, where main() has each in the ANSI code page, from
// the wide command line (a name there may have characters that the code
// page lacks). Nothing to do elsewhere.
void note_arguments(int argc, char* argv[]);

// The number of processors this process may run on (at least 1).
unsigned processor_count();

// Seconds on a clock that only goes forward.
double now();

// The value of an environment variable, or null when it is unset or empty.
const char* environment(const char* name);

// Where a program can be found: path as it is when it holds a folder
// separator, else the first folder of PATH that has it. Writes the path to
// found; false when there is no such program.
bool find_program(const char* name, bytes& found);

// The folder that holds this program (without a separator at its end), found
// without /proc where there is none (from argv0 and PATH). False when it
// cannot be told.
bool own_folder(const char* argv0, bytes& folder);

// The file name of hashpin in a folder: "hashpin", or "hashpin.exe".
const char* hashpin_file_name();
// The separator between a folder and a name in the paths this program makes.
inline constexpr char separator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

// The folder this process runs in.
bool current_folder(bytes& folder);

// Whether path names a file that this process may run.
bool is_program(const char* path);

// The size of a file, following symbolic links; false when it cannot be told.
bool file_size(const char* name, std::uint64_t& size);

// --- The temporary folder ---------------------------------------------------

// Makes a new folder of this process's own, hashpin-tree.XXXXXX, in TMPDIR
// (TEMP on Windows) or the system's temporary folder. On failure, false with
// error set and path holding the folder it tried to make it in.
bool make_temporary_folder(bytes& path, int& error);
// Removes a file; or a folder with the files in it (not folders in it).
// False with the error number in error.
bool remove_file(const char* path, int& error);
bool remove_folder(const char* path, int& error);
// Writes a new file whole (and flushes nothing further: the file lives as
// long as the run). False with error set when any step failed.
bool write_file(const char* path, const char* data, std::size_t size, int& error);

// Adds data to the end of a file, made when missing. False with error set.
bool append_to_file(const char* path, const char* data, std::size_t size, int& error);
// Renames from to to, in place of any file of that name, and flushes the
// folder that holds it. False with error set.
bool replace_file(const char* from, const char* to, int& error);

// A file written piece by piece, in place of any file of that name, and,
// unless it is made not to be, flushed to its disk at the end (what is
// written is sent on its way as it is written, so that the flush waits for
// the last of it only); a writer destroyed before finish() leaves what it
// wrote unflushed.
class file_writer {
public:
    file_writer() = default;
    ~file_writer();
    file_writer(const file_writer&) = delete;
    file_writer& operator=(const file_writer&) = delete;

    enum class flush : bool { no, yes };
    // Each false with error set when its step failed.
    bool create(const char* path, int& error, flush to_disk = flush::yes);
    bool write(const char* data, std::size_t size, int& error) const;
    bool finish(int& error);

private:
    std::intptr_t handle_ = -1;
    flush to_disk_ = flush::yes;
};

// Writes a file whole, in place of any file of that name, and closes it
// (flushed to its disk only when asked). False with error set when any step
// failed.
inline bool write_whole_file(const char* path, const char* data, std::size_t size, file_writer::flush to_disk,
                             int& error) {
    file_writer file;
    return file.create(path, error, to_disk) && file.write(data, size, error) && file.finish(error);
}

// A file read piece by piece.
class file_reader {
public:
    file_reader() = default;
    ~file_reader();
    file_reader(const file_reader&) = delete;
    file_reader& operator=(const file_reader&) = delete;

    // False with error set when the file cannot be opened.
    bool open(const char* path, int& error);
    // Reads up to size bytes into data; got is 0 at the end. False with
    // error set when the read failed.
    bool read(char* data, std::size_t size, std::size_t& got, int& error) const;

private:
    std::intptr_t handle_ = -1;
};

// A file's contents, mapped for reading, for as long as the object lives.
class mapped_file {
public:
    mapped_file() = default;
    ~mapped_file();
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    // False with error set when the file cannot be opened or read.
    bool open(const char* path, int& error);
    [[nodiscard]] std::string_view view() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    void* handle_ = nullptr;
};

// --- Threads -----------------------------------------------------------------

// Work run on a thread of its own beside the caller's until wait() (or the
// end of the object); where no thread can be had, start() runs it on the
// caller's before it returns.
class side_work {
public:
    using work = void (*)(void* context);
    side_work() = default;
    ~side_work() { wait(); }
    side_work(const side_work&) = delete;
    side_work& operator=(const side_work&) = delete;

    void start(work what, void* context);
    void wait();

private:
    static void run(side_work* self) { self->what_(self->context_); }
    friend struct side_work_entry;
    work what_ = nullptr;
    void* context_ = nullptr;
    std::intptr_t thread_ = 0;
    bool running_ = false;
};

// --- Processes ---------------------------------------------------------------

// What a finished process came to: its exit status, or the signal that ended it.
struct exit_info {
    bool signalled = false;
    int code = 0; // the exit status, or the signal's number
};

// A started process; an opaque number of the system.
struct process {
    std::int64_t id = -1;
};

// How to start one: the program's path; the argument vector (element 0 the
// name the program sees), ending in null; and its standard streams: input from
// a file (null: an empty input), output and messages added to the end of files
// that are made when missing.
struct start_request {
    const char* program = nullptr;
    const char* const* argv = nullptr;
    const char* input = nullptr;
    const char* output = nullptr;
    const char* errors = nullptr;
};

// Starts a process in a process group of its own (so that an interruption at
// the terminal reaches this program alone, which stops it). False with error
// set when it could not be started (EAGAIN and ENOMEM: not now, maybe later).
bool start(const start_request& request, process& started, int& error);

// The most bytes of arguments that one start may carry, over all of them,
// with one byte each for their terminators and a pointer's room each.
std::size_t argument_room();
// The most bytes one argument may have.
std::size_t longest_argument();

// Asks a process, and whatever it started in its group, to stop; or forces it.
void ask_to_stop(process p);
void force_to_stop(process p);

// Waits until one of this program's processes ends, an interruption arrives,
// or timeout_seconds pass (negative: no limit). Returns true with the process
// and how it ended, or false (time is up, or interrupted(): look there).
bool wait_for_any(double timeout_seconds, process& ended, exit_info& how);

// Interruptions (INT, TERM, HUP; Ctrl-C and Ctrl-Break on Windows): caught
// from here on. Until there is something to clean up, one ends the run at
// once, with 128 + its number (a walk or a list on a terminal can take
// long, and waits in no loop of the program's); after hold_interruptions(),
// it is kept for the run to see, so that it can stop its parts and clean up.
void catch_interruptions();
void hold_interruptions();
// The signal's number once an interruption has arrived (SIGINT for Ctrl-C on
// Windows), else 0.
int interrupted();

} // namespace tree::sys
