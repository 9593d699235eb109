// Running the parts here: every part at once, each as a sequence of hashpin
// processes (runs) started one after another, each run's output and
// messages in files of the temporary folder, looked at by the mode as soon
// as the run ends and then removed.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/session.h"
#include "tree/system.h"

namespace tree {

// One run as the mode asks for it.
struct run_request {
    growing<const char*> argv;   // element 0 the name hashpin sees; the runner ends it with null
    const char* input = nullptr; // a file for standard input, or null for an empty one
    std::size_t first_item = 0;  // the items of the part that it covers
    std::size_t item_count = 0;
};

// A run that has ended: where its output and messages are, and how it ended.
struct run_result {
    const char* output;
    const char* errors;
    sys::exit_info how;
};

namespace runner_detail {

struct slot {
    bool running = false;
    sys::process process;
    std::size_t number = 0; // of the run, which names its files
    std::size_t first_item = 0;
    std::size_t item_count = 0;
    std::size_t lines_seen = 0; // in its files so far, for the progress line
    std::uint64_t read_to[2] = {0, 0};
};

// The lines a running run has written so far, counted from where the last
// count stopped.
inline void count_lines(slot& s, const char* path, int which) {
    sys::mapped_file file;
    int error = 0;
    if (!file.open(path, error)) return;
    const std::string_view data = file.view();
    for (std::size_t n = s.read_to[which]; n < data.size(); ++n) s.lines_seen += data[n] == '\n' ? 1U : 0U;
    s.read_to[which] = data.size();
}

} // namespace runner_detail

// Runs every part of the mode. Mode has:
//   bool next_run(std::size_t part, run_request&);  the part's next run, or false
//   void run_ended(std::size_t part, const run_request&, const run_result&);
//   void run_not_started(std::size_t part, const run_request&, int error);
//   std::uint64_t weight_before(std::size_t part, std::size_t item);  for progress
// and the program's path. An interruption stops everything and ends the run.
template <typename Mode>
void run_parts_here(Mode& mode, std::size_t part_count, const char* program, std::uint64_t total_weight) {
    using runner_detail::slot;
    growing<slot> slots;
    slots.resize(part_count);
    bytes output_path;
    bytes error_path;
    std::size_t next_number = 0;
    std::size_t running = 0;
    std::uint64_t finished_weight = 0;
    progress_begin(total_weight);

    bytes name;
    auto files_of = [&](std::size_t number) {
        name.clear();
        append_format(name, "run%zu.out", number);
        temporary_file(output_path, name.view());
        name.resize(name.size() - 3);
        name.add("err");
        temporary_file(error_path, name.view());
    };

    // Starts the part's next run, if it has one. A start that the system
    // refuses for now (no process or memory to spare) waits for another run
    // to end, when one runs; otherwise the part fails.
    run_request request;
    auto start_next = [&](std::size_t part) -> bool {
        slot& s = slots[part];
        request.argv.clear();
        request.input = nullptr;
        if (!mode.next_run(part, request)) return true;
        request.argv.push(nullptr);
        s.number = next_number++;
        files_of(s.number);
        const sys::start_request how{program, request.argv.data(), request.input, output_path.c_str(),
                                     error_path.c_str()};
        int error = 0;
        if (!sys::start(how, s.process, error)) {
            if ((error == EAGAIN || error == ENOMEM) && running > 0) {
                --next_number;
                return false; // tried again when a run ends
            }
            mode.run_not_started(part, request, error);
            return true;
        }
        track_process(s.process);
        s.running = true;
        s.first_item = request.first_item;
        s.item_count = request.item_count;
        s.lines_seen = 0;
        s.read_to[0] = s.read_to[1] = 0;
        ++running;
        return true;
    };

    growing<std::uint32_t> waiting; // parts whose start must wait
    for (std::size_t part = 0; part < part_count; ++part) {
        if (!start_next(part)) waiting.push(static_cast<std::uint32_t>(part));
    }
    while (running > 0) {
        sys::process ended;
        sys::exit_info how;
        const bool one_ended = sys::wait_for_any(progress_wanted() ? 0.25 : -1, ended, how);
        if (sys::interrupted() != 0) finish_interrupted();
        if (one_ended) {
            forget_process(ended);
            std::size_t part = 0;
            while (part < part_count && !(slots[part].running && slots[part].process.id == ended.id)) ++part;
            if (part == part_count) continue; // not one of the runs
            slot& s = slots[part];
            s.running = false;
            --running;
            files_of(s.number);
            request.argv.clear();
            request.first_item = s.first_item;
            request.item_count = s.item_count;
            mode.run_ended(part, request, run_result{output_path.c_str(), error_path.c_str(), how});
            remove_temporary_file(output_path.c_str());
            remove_temporary_file(error_path.c_str());
            finished_weight +=
                mode.weight_before(part, s.first_item + s.item_count) - mode.weight_before(part, s.first_item);
            if (!start_next(part)) waiting.push(static_cast<std::uint32_t>(part));
            // Runs that waited for room try again.
            std::size_t kept = 0;
            for (const std::uint32_t w : waiting) {
                if (!start_next(w)) waiting[kept++] = w;
            }
            waiting.resize(kept);
        }
        if (!progress_wanted()) continue;
        std::uint64_t done = finished_weight;
        for (std::size_t part = 0; part < part_count; ++part) {
            slot& s = slots[part];
            if (!s.running) continue;
            files_of(s.number);
            runner_detail::count_lines(s, output_path.c_str(), 0);
            runner_detail::count_lines(s, error_path.c_str(), 1);
            const std::size_t lines = s.lines_seen < s.item_count ? s.lines_seen : s.item_count;
            done += mode.weight_before(part, s.first_item + lines) - mode.weight_before(part, s.first_item);
        }
        progress_update(done);
    }
    // Parts that never found room to start.
    for (const std::uint32_t w : waiting) {
        request.argv.clear();
        if (mode.next_run(w, request)) mode.run_not_started(w, request, EAGAIN);
    }
    progress_erase();
}

} // namespace tree
