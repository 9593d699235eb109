// Running the parts on other hosts (-S): one GNU parallel for all of them,
// which hands each part's bytes to one job over ssh and brings back its
// output, messages and status. Each part's bytes are one record of its
// standard input, ended by a separator that none of them holds (so any byte
// of a list or a name travels intact), and each job first has its hashpin
// digest a test text, so that a host whose "hashpin" is another program, or
// none, is found out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/session.h"
#include "tree/system.h"
#include "tree/verify.h"

namespace tree {

namespace remote_detail {

// A word for a POSIX shell: between single quotes, each quote written '\''.
inline void add_quoted(bytes& command, std::string_view word) {
    command.add('\'');
    for (const char c : word) {
        if (c == '\'') {
            command.add("'\\''");
        } else {
            command.add(c);
        }
    }
    command.add('\'');
}

// One row of parallel's job log: the job's number, host, status and signal.
struct job_row {
    std::size_t job = 0;
    std::string_view host;
    long status = 0;
    long signal = 0;
};

// Reads the rows of the job log (after its header), each up to a line feed:
// nine fields separated by tabs, the last the command.
inline bool next_row(std::string_view& log, job_row& row) {
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        std::string_view line = slice(log, 0, end);
        log = end == std::string_view::npos ? std::string_view{} : slice(log, end + 1);
        std::string_view fields[8];
        bool whole = true;
        for (auto& field : fields) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) {
                whole = false;
                break;
            }
            field = slice(line, 0, tab);
            line = slice(line, tab + 1);
        }
        if (!whole || fields[0].empty() || fields[0][0] < '0' || fields[0][0] > '9') continue; // the header
        auto number = [](std::string_view text) {
            char buffer[32] = {};
            const std::size_t length = text.size() < sizeof buffer - 1 ? text.size() : sizeof buffer - 1;
            std::memcpy(buffer, text.data(), length);
            return std::strtol(buffer, nullptr, 10);
        };
        row.job = static_cast<std::size_t>(number(fields[0]));
        row.host = fields[1];
        row.status = number(fields[6]);
        row.signal = number(fields[7]);
        return true;
    }
    return false;
}

} // namespace remote_detail

// Runs every part of the mode through GNU parallel over ssh. Mode has:
//   void record_of(std::size_t part, bytes&);  the bytes of the part's job's standard input
//   void remote_ended(std::size_t part, std::string_view out, std::string_view err,
//                     sys::exit_info how, std::string_view host);
//     out with the test text's line taken off: called only when it was there
//   void remote_failed(std::size_t part, const char* what, std::string_view host, std::string_view err);
// command is what each job runs after its test, in the folder this program
// runs in: hashpin's word and its arguments, quoted for a POSIX shell.
template <typename Mode>
void run_parts_remotely(Mode& mode, std::size_t part_count, const settings& how, std::string_view command) {
    using remote_detail::add_quoted;
    bytes records;
    growing<std::size_t> ends;
    std::size_t longest = 0;
    for (std::size_t part = 0; part < part_count; ++part) {
        const std::size_t start = records.size();
        mode.record_of(part, records);
        ends.push(records.size());
        if (records.size() - start > longest) longest = records.size() - start;
    }
    // The separator: its first byte appears nowhere else in it, so that it can
    // be found only where it was put, once no record holds it.
    bytes separator;
    for (unsigned n = 0;; ++n) {
        separator.clear();
        append_format(separator, "#hashpin-tree-part-end-%u", n);
        if (records.view().find(separator.view()) == std::string_view::npos) break;
    }
    bytes input;
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        input.append(records.data() + start, end - start);
        input.add(separator.view());
        start = end;
    }
    bytes input_path;
    temporary_file(input_path, "parts");
    int error = 0;
    if (!sys::write_file(input_path.c_str(), input.data(), input.size(), error)) {
        say("can't write the parts in %s: %s", input_path.c_str(), sys::error_text(error));
        finish(2);
    }

    // cd 'FOLDER' && printf 'TEST' | HASHPIN && COMMAND
    bytes folder;
    if (!sys::current_folder(folder)) {
        say("can't tell which folder this is, for -S");
        finish(2);
    }
    bytes job;
    job.add("cd ");
    add_quoted(job, folder.view());
    job.add(" && printf '");
    job.add(probe_text);
    job.add("' | ");
    job.add(how.remote);
    job.add(" && ");
    job.add(command);

    bytes results_path;
    bytes log_path;
    bytes output_path;
    bytes errors_path;
    temporary_file(results_path, "job.{#}");
    temporary_file(log_path, "jobs");
    temporary_file(output_path, "parallel.out");
    temporary_file(errors_path, "parallel.err");
    bytes block;
    append_format(block, "%zu", longest + separator.size() + (1U << 20));
    const char* argv[] = {
        "parallel",  "--will-cite",        "--sshlogin",      how.logins,         "--pipe",    "-N",
        "1",         "--recend",           separator.c_str(), "--remove-rec-sep", "--block",   block.c_str(),
        "--results", results_path.c_str(), "--joblog",        log_path.c_str(),   job.c_str(), nullptr};
    sys::process parallel;
    if (!sys::start({how.parallel, argv, input_path.c_str(), output_path.c_str(), errors_path.c_str()}, parallel,
                    error)) {
        say("can't start GNU parallel (%s): %s", how.parallel, sys::error_text(error));
        finish(2);
    }
    track_process(parallel);
    progress_begin(part_count);
    sys::exit_info ended_how;
    for (;;) {
        sys::process ended;
        if (sys::wait_for_any(progress_wanted() ? 0.25 : -1, ended, ended_how) && ended.id == parallel.id) break;
        if (sys::interrupted() != 0) finish_interrupted();
        if (progress_wanted()) {
            // Each part that ends gets its row in the job log.
            sys::mapped_file log;
            std::size_t done = 0;
            if (log.open(log_path.c_str(), error)) {
                std::string_view rows = log.view();
                remote_detail::job_row row;
                while (remote_detail::next_row(rows, row)) ++done;
            }
            progress_update(done);
        }
    }
    forget_process(parallel);
    progress_erase();

    // What parallel had to say, when it says something.
    sys::mapped_file said;
    if (said.open(errors_path.c_str(), error) && !said.view().empty()) {
        bytes text;
        text.add(said.view());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.resize(text.size() - 1);
        say("GNU parallel said: %s", text.c_str());
    }
    growing<remote_detail::job_row> rows;
    rows.resize(part_count);
    growing<bool> seen;
    seen.resize(part_count);
    sys::mapped_file log;
    if (log.open(log_path.c_str(), error)) {
        std::string_view text = log.view();
        remote_detail::job_row row;
        while (remote_detail::next_row(text, row)) {
            if (row.job >= 1 && row.job <= part_count) {
                rows[row.job - 1] = row;
                seen[row.job - 1] = true;
            }
        }
    }
    bytes path;
    for (std::size_t part = 0; part < part_count; ++part) {
        if (!seen[part]) {
            mode.remote_failed(part, "parallel did not run it", {}, {});
            continue;
        }
        const remote_detail::job_row& row = rows[part];
        bytes name;
        append_format(name, "job.%zu", part + 1);
        sys::mapped_file out;
        sys::mapped_file err;
        temporary_file(path, name.view());
        const bool have_out = out.open(path.c_str(), error);
        name.add(".err");
        temporary_file(path, name.view());
        const bool have_err = err.open(path.c_str(), error);
        if (!have_out || !have_err) {
            mode.remote_failed(part, "parallel kept no output of it", row.host, {});
            continue;
        }
        const sys::exit_info status{row.signal != 0, static_cast<int>(row.signal != 0 ? row.signal : row.status)};
        std::string_view output = out.view();
        if (slice(output, 0, probe_line.size()) != probe_line) {
            if (row.status == 255) {
                mode.remote_failed(part, "ssh failed", row.host, err.view());
            } else if (row.status == 127) {
                mode.remote_failed(part, "there is no hashpin there", row.host, err.view());
            } else {
                mode.remote_failed(part, "the program run as hashpin there is not hashpin", row.host, err.view());
            }
            continue;
        }
        output.remove_prefix(probe_line.size());
        mode.remote_ended(part, output, err.view(), status, row.host);
    }
}

} // namespace tree
