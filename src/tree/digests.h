// The digests of files given by name, by parts: hashpin runs here or over
// ssh, each run's output held against hashpin's as soon as it ends. What
// writing a tree's list and bringing one up to date share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digest/md5.h"
#include "tree/memory.h"
#include "tree/modes.h"
#include "tree/parts.h"
#include "tree/runner.h"
#include "tree/verify.h"

namespace tree {

// A file to digest: its name (in the caller's store) and its size when it
// was seen, by which the files are dealt.
struct file_to_digest {
    text_ref name;
    std::uint64_t size;
};

// Adds the digest as hashpin writes it: 32 lowercase hexadecimal digits.
void add_digest_digits(bytes& out, const md5_digest& digest);

// Adds the line that hashpin writes for a file (its digest, a space, the
// marker and the name, CR LF), as every run's line was verified to be.
void add_list_line(bytes& out, const md5_digest& digest, char marker, std::string_view name);

class file_digests {
public:
    file_digests(const settings& how, const name_store& names, const growing<file_to_digest>& files);
    file_digests(const file_digests&) = delete;
    file_digests& operator=(const file_digests&) = delete;

    // Called after each run whose output is hashpin's, with the indexes of
    // its files (into files) that got a line.
    using run_done = void (*)(void* context, const file_digests& digests, const std::uint32_t* files,
                              std::size_t count);
    void after_each_run(run_done call, void* context) {
        call_ = call;
        context_ = context;
    }

    // Runs the parts (at most how.parts of them, never one without a file),
    // here or through GNU parallel, and says what became of those that failed.
    void run();

    // The digest of file n, when it got a line (report(n)).
    [[nodiscard]] const md5_digest& digest(std::size_t n) const { return outcomes_[n].digest; }
    // Says file n's message as one hashpin run would (nothing for a line, or
    // for a file whose part failed); true when it was a line.
    [[nodiscard]] bool report(std::size_t n) const;
    // Whether a part failed (each was said).
    [[nodiscard]] bool parts_failed() const { return parts_failed_; }

    // --- For the runners --------------------------------------------------------
    bool next_run(std::size_t part, run_request& request);
    void run_ended(std::size_t part, const run_request& request, const run_result& result);
    void run_not_started(std::size_t part, const run_request& request, int error);
    [[nodiscard]] std::uint64_t weight_before(std::size_t part, std::size_t k) const {
        return parts_.weight_before(part, k);
    }
    void record_of(std::size_t part, bytes& record) const;
    void remote_ended(std::size_t part, std::string_view out, std::string_view err, sys::exit_info status,
                      std::string_view host);
    void remote_failed(std::size_t part, const char* what, std::string_view host, std::string_view err);

private:
    [[nodiscard]] std::size_t part_size(std::size_t part) const { return parts_.size(part); }
    [[nodiscard]] std::uint32_t item(std::size_t part, std::size_t k) const { return parts_.item(part, k); }
    void take_outcomes(std::size_t part, std::size_t first, std::size_t count, const char* program, bool through_xargs,
                       std::string_view out, std::string_view err, sys::exit_info status, std::string_view host);
    void part_failed(std::size_t part, std::size_t count);

    const settings& how_;
    const name_store& names_;
    const growing<file_to_digest>& files_;
    dealt_parts parts_;         // of the indexes of files_
    growing<std::size_t> next_; // each part's first item not yet given to a run
    growing<generated> outcomes_;
    bool parts_failed_ = false;
    run_done call_ = nullptr;
    void* context_ = nullptr;
};

} // namespace tree
