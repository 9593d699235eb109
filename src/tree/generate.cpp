// Writing the list of a tree: the walk, the names sorted bytewise, dealt to
// the parts by size; each part's hashpins given their names on the command
// line, as many at a time as it takes; then every name's outcome, in order,
// as one hashpin over all of them would have written it: its line on
// standard output as the part wrote it, or its message on standard error.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "checklist/report.h"
#include "front/generate.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/parts.h"
#include "tree/remote.h"
#include "tree/runner.h"
#include "tree/session.h"
#include "tree/system.h"
#include "tree/verify.h"
#include "tree/walk.h"

namespace tree {

namespace {

class tree_list {
public:
    explicit tree_list(const settings& how) : how_(how) {}

    // The walk, in sorted order; false when something could not be walked.
    bool find_files(int root_count, char* const roots[]) {
        bool whole = true;
        for (int n = 0; n < root_count; ++n) {
            if (!walk(roots[n], names_, files_)) whole = false;
        }
        std::sort(files_.begin(), files_.end(), [this](const found_file& a, const found_file& b) {
            return names_.view(a.name) < names_.view(b.name);
        });
        // A name that no command line can carry (deeper than a path can be
        // opened by name anyway) is said here, not given to a part.
        std::size_t kept = 0;
        for (const found_file& f : files_) {
            if (f.name.length > sys::longest_argument()) {
                say("can't give %s to hashpin: the name is longer than a command line takes", names_.c_str(f.name));
                whole = false;
                continue;
            }
            files_[kept++] = f;
        }
        files_.resize(kept);
        return whole;
    }

    [[nodiscard]] std::size_t count() const { return files_.size(); }

    // Gives the files to parts by size.
    void deal_parts(std::size_t wanted) {
        part_count_ = std::min(wanted, files_.size());
        growing<std::uint64_t> weights;
        for (const found_file& f : files_) weights.push(weight_of(f.size));
        growing<std::uint32_t> part_of;
        deal(weights, part_count_, part_of);
        part_start_.resize(part_count_ + 1);
        for (const std::uint32_t p : part_of) ++part_start_[p + 1];
        for (std::size_t p = 0; p < part_count_; ++p) part_start_[p + 1] += part_start_[p];
        growing<std::size_t> filled;
        filled.resize(part_count_);
        part_items_.resize(files_.size());
        for (std::size_t n = 0; n < files_.size(); ++n) {
            const std::uint32_t p = part_of[n];
            part_items_[part_start_[p] + filled[p]++] = static_cast<std::uint32_t>(n);
        }
        cumulative_.resize(files_.size() + part_count_);
        for (std::size_t p = 0; p < part_count_; ++p) {
            std::uint64_t sum = 0;
            const std::size_t base = part_start_[p] + p;
            cumulative_[base] = 0;
            for (std::size_t k = part_start_[p]; k < part_start_[p + 1]; ++k) {
                sum += weights[part_items_[k]];
                cumulative_[base + (k - part_start_[p]) + 1] = sum;
            }
            total_weight_ += sum;
        }
        outcomes_.resize(files_.size());
        next_.resize(part_count_);
    }

    void run_here() { run_parts_here(*this, part_count_, how_.hashpin, total_weight_); }

    void run_over_ssh() {
        bytes command;
        command.add("xargs -0 ");
        command.add(how_.remote);
        command.add(how_.binary ? " -b --" : " --");
        run_parts_remotely(*this, part_count_, how_, command.view());
    }

    // --- What the runner asks -------------------------------------------------

    bool next_run(std::size_t part, run_request& request) {
        const std::size_t first = next_[part];
        const std::size_t size = part_size(part);
        if (first == size) return false;
        request.argv.push("hashpin");
        if (how_.binary) request.argv.push("-b");
        request.argv.push("--");
        // As many names as the command line takes, and at least one.
        const std::size_t room = sys::argument_room();
        std::size_t used = 0;
        std::size_t k = first;
        for (; k < size; ++k) {
            const text_ref name = files_[item(part, k)].name;
            const std::size_t cost = name.length + 1 + sizeof(char*);
            if (k > first && used + cost > room) break;
            used += cost;
            request.argv.push(names_.c_str(name));
        }
        request.first_item = first;
        request.item_count = k - first;
        next_[part] = k;
        return true;
    }

    void run_ended(std::size_t part, const run_request& request, const run_result& result) {
        sys::mapped_file out;
        sys::mapped_file err;
        int error = 0;
        if (!out.open(result.output, error) || !err.open(result.errors, error)) {
            note_for_part(part, "can't read what hashpin wrote: %s", sys::error_text(error));
            part_failed(part, request.item_count);
            return;
        }
        take_outcomes(part, request.first_item, request.item_count, "hashpin", false, out.view(), err.view(),
                      result.how, {});
    }

    void run_not_started(std::size_t part, const run_request& request, int error) {
        note_for_part(part, "can't start %s: %s", how_.hashpin, sys::error_text(error));
        part_failed(part, part_size(part) - request.first_item);
        next_[part] = part_size(part);
    }

    [[nodiscard]] std::uint64_t weight_before(std::size_t part, std::size_t k) const {
        return cumulative_[part_start_[part] + part + k];
    }

    // --- What the remote runner asks -----------------------------------------------

    void record_of(std::size_t part, bytes& record) {
        for (std::size_t k = 0; k < part_size(part); ++k) {
            record.add(names_.view(files_[item(part, k)].name));
            record.add('\0');
        }
    }

    void remote_ended(std::size_t part, std::string_view out, std::string_view err, sys::exit_info status,
                      std::string_view host) {
        take_outcomes(part, 0, part_size(part), how_.remote_name, true, out, err, status, host);
    }

    void remote_failed(std::size_t part, const char* what, std::string_view host, std::string_view err) {
        say_part_failure(part, host, what, err);
        part_failed(part, part_size(part));
    }

    // --- The list ------------------------------------------------------------------

    // Writes every outcome in the order of the names; returns whether all
    // were lines.
    bool write_out() {
        const report_printer report;
        bool every_line = true;
        for (std::size_t n = 0; n < files_.size(); ++n) {
            const generated& outcome = outcomes_[n];
            const char* name = names_.c_str(files_[n].name);
            switch (outcome.kind) {
            case generated_kind::line:
                write_list(slice(lines_.view(), outcome.line_offset, outcome.line_length));
                continue;
            case generated_kind::cannot_list:
                report_cannot_list(report, "hashpin", name);
                break;
            case generated_kind::open_failed:
                report_open_failure(name, outcome.cause);
                break;
            case generated_kind::read_error:
                report_read_error(report, "hashpin", name);
                break;
            case generated_kind::unknown:
                break; // its part failed, which was said
            }
            every_line = false;
        }
        return every_line;
    }

    [[nodiscard]] bool parts_failed() const { return parts_failed_; }

private:
    [[nodiscard]] std::size_t part_size(std::size_t part) const { return part_start_[part + 1] - part_start_[part]; }
    [[nodiscard]] std::uint32_t item(std::size_t part, std::size_t k) const {
        return part_items_[part_start_[part] + k];
    }

    void take_outcomes(std::size_t part, std::size_t first, std::size_t count, const char* program, bool through_xargs,
                       std::string_view out, std::string_view err, sys::exit_info status, std::string_view host) {
        growing<text_ref> run_names;
        growing<generated> run_outcomes;
        run_outcomes.resize(count);
        for (std::size_t k = 0; k < count; ++k) run_names.push(files_[item(part, first + k)].name);
        const generate_run run{program, how_.binary ? '*' : ' ', through_xargs};
        const verdict v =
            verify_generated(run, out, err, status, names_, run_names.data(), count, run_outcomes.data(), lines_);
        for (std::size_t k = 0; k < v.verified; ++k) outcomes_[item(part, first + k)] = run_outcomes[k];
        if (v.problem == run_problem::none) return;
        parts_failed_ = true;
        bytes what;
        describe_problem(what, v, names_.c_str(run_names[v.verified < count ? v.verified : count - 1]));
        say_part_failure(part, host, what.c_str(), {});
        part_failed(part, count - v.verified);
    }

    void part_failed(std::size_t part, std::size_t count) {
        parts_failed_ = true;
        if (count > 0) note_for_part(part, "%zu of its %zu files not listed", count, part_size(part));
    }

    const settings& how_;
    name_store names_;
    growing<found_file> files_;
    std::size_t part_count_ = 0;
    growing<std::size_t> part_start_;   // part p's items: part_items_[part_start_[p] .. part_start_[p + 1])
    growing<std::uint32_t> part_items_; // indexes of files_, each part's in order
    growing<std::uint64_t> cumulative_; // each part's weights summed, from 0
    growing<std::size_t> next_;         // each part's first item not yet given to a run
    std::uint64_t total_weight_ = 0;
    growing<generated> outcomes_;
    bytes lines_;
    bool parts_failed_ = false;
};

} // namespace

int write_list_of_tree(const settings& how, int root_count, char* const roots[]) {
    tree_list list(how);
    const bool walked = list.find_files(root_count, roots);
    // hashpin without a name would read standard input: no part runs without one.
    if (list.count() > 0) {
        list.deal_parts(how.parts);
        if (how.logins != nullptr) {
            list.run_over_ssh();
        } else {
            list.run_here();
        }
        say_part_notes();
    }
    const bool every_line = list.write_out();
    return walked && every_line && !list.parts_failed() ? 0 : 2;
}

} // namespace tree
