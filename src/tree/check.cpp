// Checking a list in parts: the list read and its lines told apart by
// hashpin's own reader; the entries dealt to the parts by the sizes of their
// files, each part's entries given to `hashpin -c -v` as a list of its own
// (in the list's order, each line as hashpin read it, written back with the
// CR LF that hashpin writes: read in text mode, the same line); then one
// run's report rebuilt, line by line in the list's order, from what the parts
// reported, through the check run's own functions.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "checklist/checklist.h"
#include "checklist/report.h"
#include "front/generate.h"
#include "platform/input.h"
#include "tree/lists.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/parts.h"
#include "tree/remote.h"
#include "tree/runner.h"
#include "tree/session.h"
#include "tree/system.h"
#include "tree/verify.h"

namespace tree {

namespace {

class parted_check {
public:
    explicit parted_check(const settings& how) : how_(how) {}

    // Reads the list; false when it cannot be opened (said as hashpin says it).
    bool read(const char* list_name) {
        if (!read_list(list_name, list_)) {
            report_open_failure(list_name, errno);
            return false;
        }
        list_name_ = list_name;
        return true;
    }

    [[nodiscard]] std::size_t entry_count() const { return list_.entries.size(); }
    void give_lines(list_lines& lines) { lines = std::move(list_); }

    void deal_parts(std::size_t wanted) {
        growing<std::uint64_t> weights;
        for (const std::uint32_t e : list_.entries) {
            std::uint64_t size = 0;
            if (!sys::file_size(list_.names.c_str(list_.items[e].text), size)) size = 0;
            weights.push(weight_of(size));
        }
        parts_.deal_out(weights, wanted);
        outcomes_.resize(list_.entries.size());
        std::memset(outcomes_.data(), not_known, outcomes_.size());
        started_.resize(parts_.count());
    }

    void run_here() {
        // Each part's list, written before any part starts.
        bytes path;
        bytes record;
        bytes name;
        for (std::size_t p = 0; p < parts_.count(); ++p) {
            record.clear();
            record_of(p, record);
            name.clear();
            append_format(name, "part%zu.list", p + 1);
            temporary_file(path, name.view());
            int error = 0;
            if (!sys::write_file(path.c_str(), record.data(), record.size(), error)) {
                say("can't write part %zu's list in %s: %s", p + 1, path.c_str(), sys::error_text(error));
                finish(2);
            }
        }
        run_parts_here(*this, parts_.count(), how_.hashpin, parts_.total_weight());
    }

    void run_over_ssh() {
        bytes command;
        command.add(how_.remote);
        command.add(how_.binary ? " -c -v -b" : " -c -v");
        run_parts_remotely(*this, parts_.count(), how_, command.view());
    }

    // --- What the runner asks -------------------------------------------------

    bool next_run(std::size_t part, run_request& request) {
        if (started_[part]) return false;
        started_[part] = true;
        request.argv.push("hashpin");
        request.argv.push("-c");
        request.argv.push("-v");
        if (how_.binary) request.argv.push("-b");
        bytes name;
        append_format(name, "part%zu.list", part + 1);
        request.input = temporary_file(list_path_, name.view());
        request.first_item = 0;
        request.item_count = part_size(part);
        return true;
    }

    void run_ended(std::size_t part, const run_request& /*request*/, const run_result& result) {
        sys::mapped_file out;
        sys::mapped_file err;
        int error = 0;
        if (!out.open(result.output, error) || !err.open(result.errors, error)) {
            note_for_part(part, "can't read what hashpin wrote: %s", sys::error_text(error));
            part_failed(part, part_size(part));
            return;
        }
        take_outcomes(part, "hashpin", out.view(), err.view(), result.how, {});
    }

    void run_not_started(std::size_t part, const run_request& /*request*/, int error) {
        note_for_part(part, "can't start %s: %s", how_.hashpin, sys::error_text(error));
        part_failed(part, part_size(part));
    }

    [[nodiscard]] std::uint64_t weight_before(std::size_t part, std::size_t k) const {
        return parts_.weight_before(part, k);
    }

    // --- What the remote runner asks -----------------------------------------------

    // The part's entries, each as hashpin read it, with the CR LF that hashpin
    // writes; an unended last line stays last and unended.
    void record_of(std::size_t part, bytes& record) const {
        for (std::size_t k = 0; k < part_size(part); ++k) {
            const list_item& item = list_.items[list_.entries[parts_.item(part, k)]];
            print_digest_to(text_render{&record}, item.digest);
            record.add(' ');
            record.add(item.marker);
            record.add(list_.names.view(item.text));
            if (item.line_feed) record.add("\r\n");
        }
    }

    void remote_ended(std::size_t part, std::string_view out, std::string_view err, sys::exit_info status,
                      std::string_view host) {
        take_outcomes(part, how_.remote_name, out, err, status, host);
    }

    void remote_failed(std::size_t part, const char* what, std::string_view host, std::string_view err) {
        say_part_failure(part, host, what, err);
        part_failed(part, part_size(part));
    }

    // --- The report ------------------------------------------------------------------

    // One run's report, in the list's order, and its status.
    int report() {
        const report_printer out;
        check_report report{"hashpin", how_.verbose};
        std::size_t entry = 0;
        for (const list_item& item : list_.items) {
            const char* text = list_.names.c_str(item.text);
            switch (item.role) {
            case line_role::unrecognized:
                report_unrecognized_line(out, "hashpin", text);
                break;
            case line_role::name_too_long:
                report_name_too_long(out, "hashpin", text);
                report.error_status = 2;
                break;
            case line_role::entry: {
                const std::uint8_t outcome = outcomes_[entry++];
                if (outcome == not_known) break; // its part failed, which was said
                report_entry(out, report, text);
                report_outcome(out, report, text, static_cast<check_outcome>(outcome));
                break;
            }
            }
        }
        const int status = finish_report(out, report, list_.failed, list_name_);
        return parts_failed_ ? 2 : status;
    }

private:
    [[nodiscard]] std::size_t part_size(std::size_t part) const { return parts_.size(part); }

    void take_outcomes(std::size_t part, const char* program, std::string_view out, std::string_view err,
                       sys::exit_info status, std::string_view host) {
        const std::size_t count = part_size(part);
        growing<text_ref> run_names;
        growing<std::uint8_t> run_outcomes;
        run_outcomes.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            run_names.push(list_.items[list_.entries[parts_.item(part, k)]].text);
        }
        const verdict v =
            verify_checked(program, out, err, status, list_.names, run_names.data(), count, run_outcomes.data());
        for (std::size_t k = 0; k < v.verified; ++k) {
            outcomes_[parts_.item(part, k)] = run_outcomes[k];
        }
        if (v.problem == run_problem::none) return;
        bytes what;
        describe_problem(what, v, list_.names.c_str(run_names[v.verified < count ? v.verified : count - 1]));
        say_part_failure(part, host, what.c_str(), {});
        part_failed(part, count - v.verified);
    }

    void part_failed(std::size_t part, std::size_t count) {
        parts_failed_ = true;
        if (count > 0) note_for_part(part, "%zu of its %zu entries not checked", count, part_size(part));
    }

    const settings& how_;
    list_lines list_;
    const char* list_name_ = nullptr;
    dealt_parts parts_;              // of the indexes of list_.entries
    growing<std::uint8_t> outcomes_; // for each entry
    growing<bool> started_;
    bytes list_path_;
    bool parts_failed_ = false;
};

} // namespace

int check_list_in_parts(const settings& how, const char* list_name, list_lines* lines) {
    parted_check check(how);
    if (!check.read(list_name)) return 2;
    if (check.entry_count() > 0) {
        check.deal_parts(how.parts);
        if (how.logins != nullptr) {
            check.run_over_ssh();
        } else {
            check.run_here();
        }
        say_part_notes();
    }
    const int status = check.report();
    if (lines != nullptr) check.give_lines(*lines);
    return status;
}

} // namespace tree
