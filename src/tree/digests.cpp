/*
 * Digests named files by dealing them into parts by weight, running hashpin on the parts here or
 * over ssh, and keeping one outcome per file. run() deals the files and hands this object to a
 * runner, which calls back: next_run, then run_ended or run_not_started for runs here; record_of,
 * then remote_ended or remote_failed for remote ones. Output from both ways goes through
 * take_outcomes, which verifies it and stores the results by each file's index in files_. report()
 * and digest() read those results, so they come after run().
 */
#include "tree/digests.h"

#include <algorithm>

#include "checklist/checklist.h"
#include "checklist/report.h"
#include "front/generate.h"
#include "tree/messages.h"
#include "tree/parts.h"
#include "tree/remote.h"
#include "tree/runner.h"
#include "tree/session.h"
#include "tree/system.h"

namespace tree {

void add_digest_digits(bytes& out, const md5_digest& digest) {
    char digits[2 * 16] = {};
    for (std::size_t k = 0; k < digest.size(); ++k) {
        // High half first: byte 0xa7 gives digits 10 and 7, written as "a7". The array has no
        // closing zero, so it is appended by its size.
        digits[2 * k] = hex_digits[digest[k] >> 4];
        digits[2 * k + 1] = hex_digits[digest[k] & 15];
    }
    out.append(digits, sizeof digits);
}

void add_list_line(bytes& out, const md5_digest& digest, char marker, std::string_view name) {
    add_digest_digits(out, digest);
    const char between[] = {' ', marker};
    out.append(between, sizeof between);
    out.add(name);
    out.add("\r\n");
}

// All three arguments are kept by reference and must outlive this object. The files must also keep
// their number and order, since outcomes_ is indexed alongside them.
file_digests::file_digests(const settings& how, const name_store& names, const growing<file_to_digest>& files)
    : how_(how), names_(names), files_(files) {
    outcomes_.resize(files.size());
}

void file_digests::run() {
    if (files_.empty()) return; // hashpin without a name would read standard input
    growing<std::uint64_t> weights;
    for (const file_to_digest& f : files_) weights.push(weight_of(f.size));
    parts_.deal_out(weights, how_.parts);
    next_.resize(parts_.count());

    if (how_.logins != nullptr) {
        bytes command;
        // xargs -0 splits its input at zero bytes, the separator record_of writes, so spaces and
        // line feeds in names survive.
        command.add("xargs -0 ");
        command.add(how_.remote);
        command.add(how_.binary ? " -b --" : " --");
        run_parts_remotely(*this, parts_.count(), how_, command.view());
    } else {
        run_parts_here(*this, parts_.count(), how_.hashpin, parts_.total_weight());
    }
    say_part_notes();
}

bool file_digests::report(std::size_t n) const {
    const report_printer out;
    const char* name = names_.c_str(files_[n].name);
    const generated& what = outcomes_[n];
    switch (what.kind) {
    case generated_kind::line:
        return true;
    case generated_kind::cannot_list:
        report_cannot_list(out, "hashpin", name);
        break;
    case generated_kind::open_failed:
        report_open_failure(name, what.cause);
        break;
    case generated_kind::read_error:
        report_read_error(out, "hashpin", name);
        break;
    case generated_kind::unknown:
        break; // its part failed, which was said
    }
    return false;
}

bool file_digests::next_run(std::size_t part, run_request& request) {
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
        // A name costs its bytes, its closing zero and its argv pointer: with 8-byte pointers, 20
        // bytes cost 29, so a room of 100 takes three such names (87). The test k > first lets an
        // oversized first name through; otherwise the run would have no names and next_ would
        // never advance.
        if (k > first && used + cost > room) break;
        used += cost;
        request.argv.push(names_.c_str(name));
    }
    request.first_item = first;
    request.item_count = k - first;
    next_[part] = k;
    return true;
}

void file_digests::run_ended(std::size_t part, const run_request& request, const run_result& result) {
    sys::mapped_file out;
    sys::mapped_file err;
    int error = 0;
    if (!out.open(result.output, error) || !err.open(result.errors, error)) {
        note_for_part(part, "can't read what hashpin wrote: %s", sys::error_text(error));
        part_failed(part, request.item_count);
        return;
    }
    take_outcomes(part, request.first_item, request.item_count, "hashpin", false, out.view(), err.view(), result.how,
                  {});
}

// next_run has already moved next_ past this run's names, so the loss is counted from first_item:
// in a part of 10 with first_item 4, 6 files. Moving next_ to the end makes next_run refuse the
// part's remaining names.
void file_digests::run_not_started(std::size_t part, const run_request& request, int error) {
    note_for_part(part, "can't start %s: %s", how_.hashpin, sys::error_text(error));
    part_failed(part, part_size(part) - request.first_item);
    next_[part] = part_size(part);
}

void file_digests::record_of(std::size_t part, bytes& record) const {
    for (std::size_t k = 0; k < part_size(part); ++k) {
        record.add(names_.view(files_[item(part, k)].name));
        record.add('\0');
    }
}

void file_digests::remote_ended(std::size_t part, std::string_view out, std::string_view err, sys::exit_info status,
                                std::string_view host) {
    take_outcomes(part, 0, part_size(part), how_.remote_name, true, out, err, status, host);
}

void file_digests::remote_failed(std::size_t part, const char* what, std::string_view host, std::string_view err) {
    say_part_failure(part, host, what, err);
    part_failed(part, part_size(part));
}

void file_digests::take_outcomes(std::size_t part, std::size_t first, std::size_t count, const char* program,
                                 bool through_xargs, std::string_view out, std::string_view err, sys::exit_info status,
                                 std::string_view host) {
    growing<text_ref> run_names;
    growing<generated> run_outcomes;
    run_outcomes.resize(count);
    for (std::size_t k = 0; k < count; ++k) run_names.push(files_[item(part, first + k)].name);
    const generate_run started{program, how_.binary ? '*' : ' ', through_xargs};
    const verdict v = verify_generated(started, out, err, status, names_, run_names.data(), count, run_outcomes.data());
    growing<std::uint32_t> with_lines;
    for (std::size_t k = 0; k < v.verified; ++k) {
        // k counts within the run, first + k within the part, and item() turns that into the index
        // in files_.
        const std::uint32_t n = item(part, first + k);
        outcomes_[n] = run_outcomes[k];
        if (run_outcomes[k].kind == generated_kind::line) with_lines.push(n);
    }
    if (v.problem == run_problem::none) {
        // Only a run without a problem reaches the callback; the verified beginning of a failed
        // run still stays in outcomes_ for report().
        if (call_ != nullptr) call_(context_, *this, with_lines.data(), with_lines.size());
        return;
    }
    bytes what;
    // Names the first file not verified, or the last one when the problem came after all were
    // verified; count must not be 0 here.
    describe_problem(what, v, names_.c_str(run_names[v.verified < count ? v.verified : count - 1]));
    say_part_failure(part, host, what.c_str(), {});
    part_failed(part, count - v.verified);
}

void file_digests::part_failed(std::size_t part, std::size_t count) {
    parts_failed_ = true;
    if (count > 0) note_for_part(part, "%zu of its %zu files not listed", count, part_size(part));
}

} // namespace tree
