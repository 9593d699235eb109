// What `hashpin-tree -u LIST DIR...` keeps beside the list, so that the next
// update reads only the files that may have changed:
//
//   LIST.state     for each entry of LIST, the digest and what the file was
//                  when it was digested (identity, size, change times), and
//                  what the state belongs to: its format, -b or not, the
//                  working folder and the folders as typed, the list it was
//                  made from and the list it was made for, and when the
//                  update that made it began; a checksum over all of it
//   LIST.journal   the same facts, added as the parts of an update finish,
//                  so that an update that is interrupted (kill -9 included)
//                  loses none of the work it had finished
//
// A digest is taken again unless the file is the same file, with the same
// size and the same times, and those times are older, by a margin, than both
// the moment the update that digested it began and the moment its state was
// written: a file changed within the same tick of a coarse clock as it was
// digested (or within two seconds on FAT) cannot pass as unchanged.
// The new list and state are written beside the old ones, flushed to disk and
// renamed over them, the state first: LIST is always the old list or the new,
// and the state always knows which lists it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digest/md5.h"
#include "tree/memory.h"
#include "tree/system.h"
#include "tree/walk.h"

namespace tree {

// A list's bytes, told apart from another's: its size and a 64-bit hash.
struct list_print {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const list_print&) const = default;
};

// The print of the bytes of a file, or of none (with error set) when it
// cannot be opened or read.
list_print print_of_file(const char* path, int& error);

// A point in time, as file times are kept.
struct moment {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const moment&, const moment&) = default;
    friend bool operator<(const moment& a, const moment& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    }
};

// A digest for each file an update found: the one that may stand, or the
// one that its line got.
struct known_digest {
    md5_digest digest{};
    bool known = false;
};

// What a file's digest was, and what the file was when it was digested.
struct fact {
    text_ref name; // in the state's store
    md5_digest digest;
    std::uint64_t size;
    sys::file_stamps stamps;
    moment trusted_before; // the file's times must be older than this for the digest to stand
    std::size_t order;     // later facts of one name count over earlier ones
};

// What a state or journal belongs to.
struct state_owner {
    bool binary = false;
    bytes folder; // the working folder, absolute
    bytes roots;  // the folders as typed, each with a NUL after it
};

struct settings;
class list_state;

// What an update (or audit) by how of the folders roots belongs to; false
// (said) when the working folder cannot be told.
bool make_owner(const settings& how, int root_count, char* const roots[], state_owner& owner);

// Leaves out of found, saying so, the list, its state, its journal and the
// new files of an update that did not finish, where they lie in the folders.
void leave_out_own_files(const list_state& state, const char* list, const name_store& names,
                         growing<found_file>& found);

class list_state {
public:
    explicit list_state(const char* list);

    // The paths beside the list.
    [[nodiscard]] const char* state_path() const { return state_path_.data(); }
    [[nodiscard]] const char* journal_path() const { return journal_path_.data(); }
    [[nodiscard]] const char* new_list_path() const { return new_list_path_.data(); }
    [[nodiscard]] const char* new_state_path() const { return new_state_path_.data(); }

    // Reads the state and the journal that may be trusted for an update by
    // owner of a list whose bytes are now list, and gives each of the found
    // files (sorted by name) the digest that may stand for it as it is now,
    // with its name, size and stamps; says in one line why the state is not
    // trusted (not when there is neither a list nor a state yet). The state
    // is read as it is merged, never held whole.
    void load(const state_owner& owner, const list_print& list, const name_store& names,
              const growing<found_file>& found, growing<known_digest>& standing);

    // Begins this update's journal, or goes on with the trusted one.
    // started is when this update began. False (said) when it cannot be written.
    bool begin_journal(const state_owner& owner, const list_print& list, moment started);
    // Adds facts to the journal; false (said) when they cannot be written.
    bool journal(const name_store& names, const fact* facts, std::size_t count) const;

    // Writes the new list, a line for each found file that has a digest in
    // lines (with marker), and its state, each written as it is made,
    // flushed and renamed over the old, the state first; then removes the
    // journal. False (said) when a step failed: LIST is then as it was.
    bool commit(const state_owner& owner, const list_print& before, moment started, char marker,
                const name_store& names, const growing<found_file>& found, const growing<known_digest>& lines);

private:
    bool merge_state(const state_owner& owner, const list_print& list, const name_store& names,
                     const growing<found_file>& found, growing<known_digest>& standing, const char*& why) const;
    bool load_journal(const state_owner& owner, const list_print& list);

    bytes list_path_;
    bytes state_path_;
    bytes journal_path_;
    bytes new_list_path_;
    bytes new_state_path_;
    name_store names_;    // of the journal's facts
    growing<fact> facts_; // the journal's, sorted by name, then order, once loaded
    bool journal_open_ = false;
};

} // namespace tree
