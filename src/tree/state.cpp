#include "tree/state.h"

#include <algorithm>
#include <cstring>

#include "checklist/checklist.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/session.h"
#include "tree/walk.h"

namespace tree {

namespace {

// A file's times must be older than both the start of the update that
// digested it and its state's writing by this much: more than a tick of any
// clock that stamps files (FAT keeps two seconds), and a second to spare.
constexpr std::int64_t margin_seconds = 3;

constexpr char state_magic[] = "hashpin-tree state 1";
constexpr char journal_magic[] = "hashpin-tree journal 1";

// FNV-1a, 64 bits.
std::uint64_t hash_of(std::string_view data, std::uint64_t hash = 14695981039346656037ULL) {
    for (const char c : data) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A name in a line of the state: bytes below 0x20, DEL and the backslash as \xHH.
void add_escaped(bytes& out, std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            append_format(out, "\\x%02x", byte);
        } else {
            out.add(c);
        }
    }
}

bool take_escaped(std::string_view text, bytes& name) {
    name.clear();
    for (std::size_t n = 0; n < text.size(); ++n) {
        if (text[n] != '\\') {
            name.add(text[n]);
            continue;
        }
        if (n + 3 >= text.size()) return false;
        if (text[n + 1] != 'x') return false;
        const int high = hex_value(static_cast<unsigned char>(text[n + 2]));
        const int low = hex_value(static_cast<unsigned char>(text[n + 3]));
        if (high < 0 || low < 0) return false;
        name.add(static_cast<char>(high * 16 + low));
        n += 3;
    }
    return true;
}

void add_moment(bytes& out, moment m) {
    append_format(out, "%lld.%09u", static_cast<long long>(m.seconds), m.nanoseconds);
}

void add_print(bytes& out, const list_print& p) {
    if (p.exists) {
        append_format(out, "%llu %016llx", static_cast<unsigned long long>(p.size),
                      static_cast<unsigned long long>(p.hash));
    } else {
        out.add("none");
    }
}

void add_owner(bytes& out, const char* magic, const state_owner& owner) {
    out.add(magic);
    out.add(owner.binary ? "\nmode binary\nfolder " : "\nmode text\nfolder ");
    add_escaped(out, owner.folder.view());
    out.add('\n');
    std::string_view roots = owner.roots.view();
    while (!roots.empty()) {
        const std::size_t end = roots.find('\0');
        out.add("root ");
        add_escaped(out, slice(roots, 0, end));
        out.add('\n');
        roots = slice(roots, end + 1);
    }
}

// One fact as a line's fields (after "file "): device, inode, size, the two
// times, the digest and the name.
void add_fact(bytes& out, const name_store& names, const fact& f) {
    append_format(out, "%llu %llu %llu ", static_cast<unsigned long long>(f.stamps.device),
                  static_cast<unsigned long long>(f.stamps.inode), static_cast<unsigned long long>(f.size));
    add_moment(out, {f.stamps.modified_s, f.stamps.modified_ns});
    out.add(' ');
    add_moment(out, {f.stamps.changed_s, f.stamps.changed_ns});
    out.add(' ');
    for (const std::uint8_t byte : f.digest) append_format(out, "%02x", byte);
    out.add(' ');
    add_escaped(out, names.view(f.name));
}

// Reading a line at a time, each field up to a space.
class reader {
public:
    explicit reader(std::string_view text) : rest_(text) {}

    // The next line without its LF; false at the end or on a line without one.
    bool line(std::string_view& got) {
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) return false;
        got = slice(rest_, 0, end);
        consumed_ += end + 1;
        rest_ = slice(rest_, end + 1);
        return true;
    }
    [[nodiscard]] std::size_t consumed() const { return consumed_; }

private:
    std::string_view rest_;
    std::size_t consumed_ = 0;
};

bool take_word(std::string_view& line, std::string_view& taken) {
    const std::size_t end = line.find(' ');
    if (end == std::string_view::npos) {
        taken = line;
        line = {};
    } else {
        taken = slice(line, 0, end);
        line = slice(line, end + 1);
    }
    return !taken.empty();
}

bool number_of(std::string_view word, std::uint64_t& value, unsigned base = 10) {
    if (word.empty() || word.size() > 20) return false;
    value = 0;
    for (const char c : word) {
        const int digit = hex_value(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= static_cast<int>(base)) return false;
        value = value * base + static_cast<unsigned>(digit);
    }
    return true;
}

bool moment_of(std::string_view word, moment& m) {
    const std::size_t dot = word.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view seconds = slice(word, 0, dot);
    bool negative = false;
    if (!seconds.empty() && seconds[0] == '-') {
        negative = true;
        seconds = slice(seconds, 1);
    }
    std::uint64_t s = 0;
    std::uint64_t ns = 0;
    if (!number_of(seconds, s) || !number_of(slice(word, dot + 1), ns) || ns >= 1000000000) return false;
    m.seconds = negative ? -static_cast<std::int64_t>(s) : static_cast<std::int64_t>(s);
    m.nanoseconds = static_cast<std::uint32_t>(ns);
    return true;
}

bool print_of_words(std::string_view text, list_print& p) {
    p = list_print{};
    if (text == "none") return true;
    std::string_view word;
    if (!take_word(text, word) || !number_of(word, p.size)) return false;
    if (!take_word(text, word) || word.size() != 16 || !number_of(word, p.hash, 16) || !text.empty()) return false;
    p.exists = true;
    return true;
}

bool fact_of(std::string_view text, name_store& names, bytes& scratch, fact& f) {
    std::string_view word;
    std::uint64_t value = 0;
    moment m;
    f = fact{};
    if (!take_word(text, word) || !number_of(word, f.stamps.device)) return false;
    if (!take_word(text, word) || !number_of(word, f.stamps.inode)) return false;
    if (!take_word(text, word) || !number_of(word, value)) return false;
    f.size = value;
    if (!take_word(text, word) || !moment_of(word, m)) return false;
    f.stamps.modified_s = m.seconds;
    f.stamps.modified_ns = m.nanoseconds;
    if (!take_word(text, word) || !moment_of(word, m)) return false;
    f.stamps.changed_s = m.seconds;
    f.stamps.changed_ns = m.nanoseconds;
    f.stamps.known = true;
    if (!take_word(text, word) || word.size() != 32) return false;
    for (std::size_t k = 0; k < 16; ++k) {
        const int high = hex_value(static_cast<unsigned char>(word[2 * k]));
        const int low = hex_value(static_cast<unsigned char>(word[2 * k + 1]));
        if (high < 0 || low < 0) return false;
        f.digest[k] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (text.empty() || !take_escaped(text, scratch)) return false;
    f.name = names.add(scratch.view());
    return true;
}

moment minus_margin(moment a, moment b) {
    moment m = std::min(a, b);
    m.seconds -= margin_seconds;
    return m;
}

} // namespace

bool make_owner(const settings& how, int root_count, char* const roots[], state_owner& owner) {
    owner.binary = how.binary;
    if (!sys::current_folder(owner.folder)) {
        say("can't tell which folder this is");
        return false;
    }
    for (int n = 0; n < root_count; ++n) {
        owner.roots.add(roots[n]);
        owner.roots.add('\0');
    }
    return true;
}

void leave_out_own_files(const list_state& state, const char* list, const name_store& names,
                         growing<found_file>& found) {
    struct own_file {
        const char* path;
        const char* what;
        sys::file_stamps stamps;
    };
    own_file own[] = {{list, "the list itself", {}},
                      {state.state_path(), "the list's state", {}},
                      {state.journal_path(), "the journal of the list's update", {}},
                      {state.new_list_path(), "a new list that an update did not finish", {}},
                      {state.new_state_path(), "a new state that an update did not finish", {}}};
    // (No <iterator>: it brings the C++ library's locales, which musl's headers cannot carry.)
    constexpr std::size_t own_count = sizeof own / sizeof own[0];
    for (own_file& o : own) {
        if (!sys::stamps_of(o.path, o.stamps)) o.stamps.known = false;
    }
    std::size_t kept = 0;
    for (const found_file& f : found) {
        const own_file* mine = std::find_if(own, own + own_count, [&f](const own_file& o) {
            return o.stamps.known && f.stamps.known && o.stamps.device == f.stamps.device &&
                   o.stamps.inode == f.stamps.inode;
        });
        if (mine != own + own_count) {
            say("leaving out %s, %s", names.c_str(f.name), mine->what);
            continue;
        }
        found[kept++] = f;
    }
    found.resize(kept);
}

list_print print_of(std::string_view data) { return {true, data.size(), hash_of(data)}; }

list_print print_of_file(const char* path) {
    sys::mapped_file file;
    int error = 0;
    if (!file.open(path, error)) return {};
    return print_of(file.view());
}

list_state::list_state(const char* list) {
    list_path_.add(list);
    list_path_.c_str();
    for (auto [path, suffix] :
         {std::pair{&state_path_, ".state"}, std::pair{&journal_path_, ".journal"},
          std::pair{&new_list_path_, ".hashpin-tree-new"}, std::pair{&new_state_path_, ".state.hashpin-tree-new"}}) {
        path->add(list);
        path->add(suffix);
        path->c_str();
    }
}

bool list_state::load_file(const char* path, bool journal, const state_owner& owner, const list_print& list,
                           list_print& made_for, const char*& why) {
    sys::mapped_file file;
    int error = 0;
    sys::file_stamps stamps;
    if (!sys::stamps_of(path, stamps) || !file.open(path, error)) {
        why = "there is none";
        return false;
    }
    const std::string_view text = file.view();
    reader in(text);
    std::string_view line;
    // The header: what it belongs to.
    bytes expected;
    add_owner(expected, journal ? journal_magic : state_magic, owner);
    std::string_view magic;
    if (!in.line(magic) || magic != (journal ? journal_magic : state_magic)) {
        why = magic.starts_with("hashpin-tree ") ? "it is of another format" : "it is damaged";
        return false;
    }
    std::string_view rest = slice(text, 0, expected.size());
    if (rest != expected.view()) {
        // Which part of the header differs.
        std::string_view mode;
        in.line(mode);
        if (mode != (owner.binary ? "mode binary" : "mode text")) {
            why = owner.binary ? "it was made without -b" : "it was made with -b";
        } else {
            why = "it was made for other folders, or in another folder";
        }
        return false;
    }
    in = reader(slice(text, expected.size()));
    list_print before;
    list_print after;
    moment started;
    if (!in.line(line) || !line.starts_with("list-before ") || !print_of_words(slice(line, 12), before)) {
        why = "it is damaged";
        return false;
    }
    if (!journal) {
        if (!in.line(line) || !line.starts_with("list-after ") || !print_of_words(slice(line, 11), after)) {
            why = "it is damaged";
            return false;
        }
    }
    if (!in.line(line) || !line.starts_with("started ") || !moment_of(slice(line, 8), started)) {
        why = "it is damaged";
        return false;
    }
    const moment written{stamps.modified_s, stamps.modified_ns};
    const moment trusted_before = minus_margin(started, written);
    bytes scratch;
    growing<fact> found;
    name_store found_names;
    if (journal) {
        // Records, each with its own check; a record cut short by an
        // interruption ends the journal there.
        while (in.line(line)) {
            std::string_view words = line;
            std::string_view kind;
            std::string_view check_word;
            std::uint64_t check = 0;
            if (!take_word(words, kind) || kind != "file" || !take_word(words, check_word) || check_word.size() != 16 ||
                !number_of(check_word, check, 16) || hash_of(words) != check) {
                break;
            }
            fact f;
            if (!fact_of(words, found_names, scratch, f)) break;
            found.push(f);
        }
    } else {
        // Facts, then "end" and the hash of everything before it.
        for (;;) {
            const std::size_t at = expected.size() + in.consumed();
            if (!in.line(line)) {
                why = "it is damaged";
                return false;
            }
            if (line.starts_with("end ")) {
                std::uint64_t check = 0;
                if (!number_of(slice(line, 4), check, 16) || hash_of(slice(text, 0, at)) != check ||
                    expected.size() + in.consumed() != text.size()) {
                    why = "it is damaged";
                    return false;
                }
                break;
            }
            fact f;
            if (!line.starts_with("file ") || !fact_of(slice(line, 5), found_names, scratch, f)) {
                why = "it is damaged";
                return false;
            }
            found.push(f);
        }
    }
    // It belongs to the list as it is now: made from it, or for it.
    if (!(before == list) && (journal || !(after == list))) {
        why = "it was made for another list";
        return false;
    }
    made_for = journal ? before : after;
    for (fact f : found) {
        f.name = names_.add(found_names.view(f.name));
        f.trusted_before = trusted_before;
        f.order = facts_.size();
        facts_.push(f);
    }
    return true;
}

void list_state::load(const state_owner& owner, const list_print& list) {
    const char* why = nullptr;
    list_print made_for;
    const bool state_trusted = load_file(state_path(), false, owner, list, made_for, why);
    if (!state_trusted && (list.exists || std::strcmp(why, "there is none") != 0)) {
        say("%s: %s: reading every file", state_path(), why);
    }
    // The journal of an update that did not finish: trusted on its own terms.
    const char* journal_why = nullptr;
    list_print journal_made_for;
    if (load_file(journal_path(), true, owner, list, journal_made_for, journal_why)) journal_open_ = true;
    std::sort(facts_.begin(), facts_.end(), [this](const fact& a, const fact& b) {
        const std::string_view x = names_.view(a.name);
        const std::string_view y = names_.view(b.name);
        return x != y ? x < y : a.order < b.order;
    });
}

const fact* list_state::trusted(std::string_view name, std::uint64_t size, const sys::file_stamps& now) const {
    // The last fact of that name.
    const auto* end = std::upper_bound(facts_.begin(), facts_.end(), name,
                                       [this](std::string_view n, const fact& f) { return n < names_.view(f.name); });
    if (end == facts_.begin() || names_.view((end - 1)->name) != name) return nullptr;
    const fact& f = *(end - 1);
    if (!now.known || f.size != size || f.stamps.device != now.device || f.stamps.inode != now.inode ||
        f.stamps.modified_s != now.modified_s || f.stamps.modified_ns != now.modified_ns ||
        f.stamps.changed_s != now.changed_s || f.stamps.changed_ns != now.changed_ns) {
        return nullptr;
    }
    // Changed too close to when it was digested: the times may not have moved since.
    const moment latest = std::max(moment{now.modified_s, now.modified_ns}, moment{now.changed_s, now.changed_ns});
    if (!(latest < f.trusted_before)) return nullptr;
    return &f;
}

bool list_state::begin_journal(const state_owner& owner, const list_print& list, moment started) {
    int error = 0;
    if (journal_open_) return true;
    bytes header;
    add_owner(header, journal_magic, owner);
    header.add("list-before ");
    add_print(header, list);
    header.add("\nstarted ");
    add_moment(header, started);
    header.add('\n');
    if (!sys::write_file_durably(journal_path(), header.data(), header.size(), error)) {
        say("can't write %s: %s", journal_path(), sys::error_text(error));
        return false;
    }
    journal_open_ = true;
    return true;
}

bool list_state::journal(const name_store& names, const fact* facts, std::size_t count) const {
    if (count == 0) return true;
    bytes records;
    bytes record;
    for (std::size_t n = 0; n < count; ++n) {
        record.clear();
        add_fact(record, names, facts[n]);
        append_format(records, "file %016llx ", static_cast<unsigned long long>(hash_of(record.view())));
        records.add(record.view());
        records.add('\n');
    }
    int error = 0;
    if (!sys::append_to_file(journal_path(), records.data(), records.size(), error)) {
        say("can't write %s: %s", journal_path(), sys::error_text(error));
        return false;
    }
    return true;
}

bool list_state::commit(const state_owner& owner, const list_print& before, moment started, std::string_view new_list,
                        const name_store& names, const growing<fact>& facts) {
    bytes state;
    add_owner(state, state_magic, owner);
    state.add("list-before ");
    add_print(state, before);
    state.add("\nlist-after ");
    add_print(state, print_of(new_list));
    state.add("\nstarted ");
    add_moment(state, started);
    state.add('\n');
    for (const fact& f : facts) {
        state.add("file ");
        add_fact(state, names, f);
        state.add('\n');
    }
    append_format(state, "end %016llx\n", static_cast<unsigned long long>(hash_of(state.view())));

    int error = 0;
    const char* failed = nullptr;
    if (!sys::write_file_durably(new_list_path(), new_list.data(), new_list.size(), error)) {
        failed = new_list_path();
    } else if (!sys::write_file_durably(new_state_path(), state.data(), state.size(), error)) {
        failed = new_state_path();
    } else if (!sys::replace_file(new_state_path(), state_path(), error)) {
        failed = state_path();
    } else if (!sys::replace_file(new_list_path(), list_path_.data(), error)) {
        failed = list_path_.data();
    }
    if (failed != nullptr) {
        say("can't write %s: %s: the list is left as it was", failed, sys::error_text(error));
        return false;
    }
    sys::remove_file(journal_path(), error);
    return true;
}

} // namespace tree
