#include "tree/session.h"

#include <cerrno>
#include <csignal>

#include "platform/os.h"
#include "platform/output.h"
#include "tree/messages.h"

namespace tree {

namespace {

struct session_state {
    bool folder_made = false;
    bytes folder;
    growing<sys::process> processes;
    bytes list; // standard output, not yet written
    bool list_failed = false;
    bool reader_gone = false; // standard output's reader went away
};
session_state session;

constexpr std::size_t list_buffer_size = 1 << 16;

// Writes the list's buffer out. A reader that went away ends the run as it
// would end hashpin (by SIGPIPE), once the parts are stopped and the folder
// is gone; any other failure is reported.
void flush_list() {
    if (session.list.empty() || session.list_failed) return;
    const bool written =
        platform::os::write_all(platform::os::standard_output_fd, session.list.data(), session.list.size());
    const int error = errno;
    session.list.clear();
    if (written) return;
    session.list_failed = true;
#if !defined(_WIN32)
    if (error == EPIPE) {
        session.reader_gone = true;
        finish(2); // after the cleanup, finish raises SIGPIPE
    }
#endif
    say("write error on stdout: %s", sys::error_text(error));
    finish(2);
}

void stop_processes() {
    if (session.processes.empty()) return;
    for (const sys::process p : session.processes) sys::ask_to_stop(p);
    // A second to end as asked, then forced.
    const double deadline = sys::now() + 1.0;
    sys::process ended;
    sys::exit_info how;
    while (!session.processes.empty()) {
        const double left = deadline - sys::now();
        if (left <= 0) break;
        if (sys::wait_for_any(left, ended, how)) forget_process(ended);
    }
    for (const sys::process p : session.processes) sys::force_to_stop(p);
    while (!session.processes.empty() && sys::wait_for_any(1.0, ended, how)) forget_process(ended);
}

void remove_folder() {
    if (!session.folder_made) return;
    int error = 0;
    if (!sys::remove_folder(session.folder.c_str(), error)) {
        say("can't remove the temporary folder %s: %s", session.folder.c_str(), sys::error_text(error));
    }
    session.folder_made = false;
}

} // namespace

const char* temporary_file(bytes& path, std::string_view file_name) {
    if (!session.folder_made) {
        // From here on there is something to clean up.
        sys::hold_interruptions();
        int error = 0;
        if (!sys::make_temporary_folder(session.folder, error)) {
            say("can't make a temporary folder in %s: %s", session.folder.c_str(), sys::error_text(error));
            finish(2);
        }
        session.folder_made = true;
    }
    path.clear();
    path.add(session.folder.view());
    path.add(sys::separator);
    path.add(file_name);
    return path.c_str();
}

void remove_temporary_file(const char* path) {
    int error = 0;
    sys::remove_file(path, error);
}

void track_process(sys::process p) { session.processes.push(p); }

void forget_process(sys::process p) {
    auto& list = session.processes;
    for (std::size_t n = 0; n < list.size(); ++n) {
        if (list[n].id == p.id) {
            list[n] = list.back();
            list.resize(list.size() - 1);
            return;
        }
    }
}

void write_list(std::string_view data) {
    if (session.list_failed) return;
    session.list.add(data);
    if (session.list.size() >= list_buffer_size) flush_list();
}

void finish(int status) {
    // An interruption that came while the run went on to its end still ends it so.
    if (sys::interrupted() != 0) status = 128 + sys::interrupted();
    stop_processes();
    remove_folder();
    flush_list();
    progress_erase();
#if !defined(_WIN32)
    if (session.reader_gone) {
        // As hashpin ends when its reader goes: by the signal (exit below
        // only if it does not end the process).
        (void)std::signal(SIGPIPE, SIG_DFL);
        (void)std::raise(SIGPIPE);
    }
#endif
    platform::exit_program(status);
}

void finish_interrupted() { finish(2); }

void out_of_memory() {
    say("out of memory");
    finish(2);
}

} // namespace tree
