#include "tree/state.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "checklist/checklist.h"
#include "tree/digests.h"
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

constexpr char state_magic[] = "hashpin-tree state 2";
constexpr char journal_magic[] = "hashpin-tree journal 2";

// How much of a list or state is read or written at a time.
constexpr std::size_t piece_size = 1 << 20;

// A 64-bit hash of bytes given in any number of pieces, that tells a list
// or a state from another and finds the damage of a cut or a stray byte (not
// a forgery): the bytes as 64-bit little-endian words, the last padded with
// zeros, each mixed in by h = (h ^ word) * M, h ^= h >> 29; at the end
// h ^= the count of bytes, h *= M, h ^= h >> 32. Eight bytes a step, where
// a byte a step would cost an update of a big tree a tenth of its time.
class hasher {
public:
    void add(std::string_view data) {
        if (data.empty()) return;
        const char* p = data.data();
        std::size_t left = data.size();
        count_ += left;
        if (filled_ > 0) {
            const std::size_t take = std::min(left, sizeof word_ - filled_);
            std::memcpy(word_ + filled_, p, take);
            filled_ += take;
            p += take;
            left -= take;
            if (filled_ < sizeof word_) return;
            mix(load(word_));
            filled_ = 0;
        }
        for (; left >= sizeof word_; p += sizeof word_, left -= sizeof word_) mix(load(p));
        std::memcpy(word_, p, left);
        filled_ = left;
    }
    [[nodiscard]] std::uint64_t value() const {
        std::uint64_t h = hash_;
        if (filled_ > 0) {
            unsigned char last[sizeof word_] = {};
            std::memcpy(last, word_, filled_);
            h = step(h, load(reinterpret_cast<const char*>(last)));
        }
        h ^= count_;
        h *= multiplier;
        return h ^ (h >> 32);
    }

private:
    static constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15ULL;
    static std::uint64_t load(const char* p) {
        std::uint64_t w = 0;
        for (int k = 7; k >= 0; --k) w = w << 8 | static_cast<unsigned char>(p[k]);
        return w;
    }
    static std::uint64_t step(std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * multiplier;
        return h ^ (h >> 29);
    }
    void mix(std::uint64_t w) { hash_ = step(hash_, w); }

    std::uint64_t hash_ = 0;
    std::uint64_t count_ = 0;
    char word_[8] = {};
    std::size_t filled_ = 0;
};

std::uint64_t hash_of(std::string_view data) {
    hasher h;
    h.add(data);
    return h.value();
}

// --- Writing the fields of a line ------------------------------------------------

void add_decimal(bytes& out, std::uint64_t value) {
    char digits[20];
    std::size_t n = sizeof digits;
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(digits + n, sizeof digits - n);
}

void add_hex64(bytes& out, std::uint64_t value) {
    char digits[16];
    for (int k = 15; k >= 0; --k) {
        digits[k] = hex_digits[value & 15];
        value >>= 4;
    }
    out.append(digits, sizeof digits);
}

// A name in a line of the state: bytes below 0x20, DEL and the backslash as \xHH.
void add_escaped(bytes& out, std::string_view name) {
    std::size_t plain = 0; // the bytes from here on need no escape, up to the next that does
    for (std::size_t n = 0; n < name.size(); ++n) {
        const auto byte = static_cast<unsigned char>(name[n]);
        if (byte >= 0x20 && byte != 0x7f && byte != '\\') continue;
        out.append(name.data() + plain, n - plain);
        const char escape[] = {'\\', 'x', hex_digits[byte >> 4], hex_digits[byte & 15]};
        out.append(escape, sizeof escape);
        plain = n + 1;
    }
    out.append(name.data() + plain, name.size() - plain);
}

bool take_escaped(std::string_view text, bytes& name) {
    name.clear();
    for (;;) {
        const std::size_t escape = text.find('\\');
        name.add(slice(text, 0, escape));
        if (escape == std::string_view::npos) return true;
        if (escape + 3 >= text.size() || text[escape + 1] != 'x') return false;
        const int high = hex_value(text[escape + 2]);
        const int low = hex_value(text[escape + 3]);
        if (high < 0 || low < 0) return false;
        name.add(static_cast<char>(high * 16 + low));
        text = slice(text, escape + 4);
    }
}

// Seconds, a point, and nanoseconds in nine digits.
void add_moment(bytes& out, moment m) {
    if (m.seconds < 0) {
        out.add('-');
        add_decimal(out, static_cast<std::uint64_t>(-(m.seconds + 1)) + 1);
    } else {
        add_decimal(out, static_cast<std::uint64_t>(m.seconds));
    }
    char digits[10];
    digits[0] = '.';
    std::uint32_t ns = m.nanoseconds;
    for (int k = 9; k >= 1; --k) {
        digits[k] = static_cast<char>('0' + ns % 10);
        ns /= 10;
    }
    out.append(digits, sizeof digits);
}

void add_print(bytes& out, const list_print& p) {
    if (p.exists) {
        add_decimal(out, p.size);
        out.add(' ');
        add_hex64(out, p.hash);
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
void add_fact(bytes& out, std::string_view name, const md5_digest& digest, std::uint64_t size,
              const sys::file_stamps& stamps) {
    add_decimal(out, stamps.device);
    out.add(' ');
    add_decimal(out, stamps.inode);
    out.add(' ');
    add_decimal(out, size);
    out.add(' ');
    add_moment(out, {stamps.modified_s, stamps.modified_ns});
    out.add(' ');
    add_moment(out, {stamps.changed_s, stamps.changed_ns});
    out.add(' ');
    add_digest_digits(out, digest);
    out.add(' ');
    add_escaped(out, name);
}

// --- Reading the fields of a line ------------------------------------------------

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
        const int digit = hex_value(c);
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

// Each byte's value as a lowercase hexadecimal digit, or -1.
constexpr std::array<std::int16_t, 256> make_hex_table() {
    std::array<std::int16_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) table[c] = static_cast<std::int16_t>(hex_value(static_cast<int>(c)));
    return table;
}
constexpr std::array<std::int16_t, 256> hex_table = make_hex_table();

// A fact's fields, read in one pass (an update reads one line for each
// file of the tree); its name decoded into name.
class field_reader {
public:
    explicit field_reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // A decimal number and the space after it.
    bool decimal(std::uint64_t& value) {
        const char* const start = p_;
        std::uint64_t v = 0;
        while (p_ < end_ && static_cast<unsigned char>(*p_ - '0') < 10) v = v * 10 + static_cast<unsigned>(*p_++ - '0');
        value = v;
        return p_ != start && p_ - start <= 20 && space();
    }
    // Seconds (perhaps negative), a point, nanoseconds, and the space after them.
    bool time(std::int64_t& seconds, std::uint32_t& nanoseconds) {
        const bool negative = p_ < end_ && *p_ == '-';
        if (negative) ++p_;
        std::uint64_t whole = 0;
        const char* const start = p_;
        while (p_ < end_ && static_cast<unsigned char>(*p_ - '0') < 10) {
            whole = whole * 10 + static_cast<unsigned>(*p_++ - '0');
        }
        if (p_ == start || p_ - start > 20 || p_ == end_ || *p_++ != '.') return false;
        std::uint64_t ns = 0;
        if (!decimal(ns) || ns >= 1000000000) return false;
        seconds = negative ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
        nanoseconds = static_cast<std::uint32_t>(ns);
        return true;
    }
    // A digest's 32 digits and the space after them. (By a table: random
    // digits defeat the branches of a test for each kind.)
    bool digest(md5_digest& digest) {
        if (end_ - p_ < 33) return false;
        int bad = 0;
        for (std::size_t k = 0; k < digest.size(); ++k) {
            const int high = hex_table[static_cast<unsigned char>(p_[2 * k])];
            const int low = hex_table[static_cast<unsigned char>(p_[2 * k + 1])];
            bad |= high | low;
            digest[k] = static_cast<std::uint8_t>(high * 16 + low);
        }
        p_ += 32;
        return bad >= 0 && space();
    }
    [[nodiscard]] std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

private:
    bool space() { return p_ < end_ && *p_++ == ' '; }
    const char* p_;
    const char* end_;
};

bool fact_of(std::string_view text, bytes& name, fact& f) {
    f = fact{};
    field_reader in(text);
    sys::file_stamps& s = f.stamps;
    if (!in.decimal(s.device) || !in.decimal(s.inode) || !in.decimal(f.size) || !in.time(s.modified_s, s.modified_ns) ||
        !in.time(s.changed_s, s.changed_ns) || !in.digest(f.digest)) {
        return false;
    }
    s.known = true;
    return !in.rest().empty() && take_escaped(in.rest(), name);
}

moment minus_margin(moment a, moment b) {
    moment m = std::min(a, b);
    m.seconds -= margin_seconds;
    return m;
}

// Whether a fact's digest may stand for the file as it is now: the same
// file, size and times, and those times older than the fact is trusted for
// (a file changed too close to when it was digested may not have moved them
// since).
bool stands(const fact& f, const found_file& now) {
    const sys::file_stamps& s = now.stamps;
    if (!s.known || f.size != now.size || f.stamps.device != s.device || f.stamps.inode != s.inode ||
        f.stamps.modified_s != s.modified_s || f.stamps.modified_ns != s.modified_ns ||
        f.stamps.changed_s != s.changed_s || f.stamps.changed_ns != s.changed_ns) {
        return false;
    }
    const moment latest = std::max(moment{s.modified_s, s.modified_ns}, moment{s.changed_s, s.changed_ns});
    return latest < f.trusted_before;
}

// A state or journal read a line at a time, a piece of the file at a time,
// with the hash of what came before the last line taken.
class line_reader {
public:
    // False when the file cannot be looked at or opened.
    bool open(const char* path) {
        int error = 0;
        return sys::stamps_of(path, stamps_) && file_.open(path, error);
    }
    [[nodiscard]] const sys::file_stamps& stamps() const { return stamps_; }

    // The next line without its LF; false at the end, at a last line
    // without one, or when a read fails.
    bool line(std::string_view& got) {
        for (;;) {
            const std::string_view rest = slice(buffer_.view(), start_);
            const std::size_t end = rest.find('\n');
            if (end != std::string_view::npos) {
                got = slice(rest, 0, end);
                last_ = start_;
                start_ += end + 1;
                return true;
            }
            if (ended_) return false;
            // What was taken into the hash; the rest to the front, and another piece behind it.
            hasher_.add(slice(buffer_.view(), hashed_, start_ - hashed_));
            const std::size_t kept = rest.size();
            if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + start_, kept);
            start_ = last_ = hashed_ = 0;
            buffer_.resize(kept + piece_size);
            std::size_t got_bytes = 0;
            int error = 0;
            if (!file_.read(buffer_.data() + kept, piece_size, got_bytes, error)) got_bytes = 0;
            if (got_bytes == 0) ended_ = true;
            buffer_.resize(kept + got_bytes);
        }
    }
    // The hash of everything before the last line taken.
    std::uint64_t hash_before_last() {
        hasher_.add(slice(buffer_.view(), hashed_, last_ - hashed_));
        hashed_ = last_;
        return hasher_.value();
    }
    // Whether nothing follows the lines taken.
    bool at_end() {
        std::string_view none;
        return !line(none) && start_ == buffer_.size();
    }

private:
    sys::file_reader file_;
    sys::file_stamps stamps_;
    bytes buffer_;
    std::size_t start_ = 0;  // of what is not taken yet
    std::size_t last_ = 0;   // of the last line taken
    std::size_t hashed_ = 0; // what is taken into the hash ends here
    bool ended_ = false;
    hasher hasher_;
};

// The header of a state or journal: what it belongs to, and the list it was
// made from.
struct header {
    list_print before;
    moment trusted_before;
};

// Reads the header; false with why when it does not belong to this update.
bool read_header(line_reader& in, bool journal, const state_owner& owner, header& h, const char*& why) {
    bytes expected;
    add_owner(expected, journal ? journal_magic : state_magic, owner);
    std::string_view want = expected.view();
    std::string_view line;
    for (int n = 0; !want.empty(); ++n) {
        const std::size_t end = want.find('\n');
        const std::string_view wanted = slice(want, 0, end);
        want = slice(want, end + 1);
        if (in.line(line) && line == wanted) continue;
        if (n == 0) {
            why = line.starts_with("hashpin-tree ") ? "it is of another format" : "it is damaged";
        } else if (n == 1) {
            why = owner.binary ? "it was made without -b" : "it was made with -b";
        } else {
            why = "it was made for other folders, or in another folder";
        }
        return false;
    }
    moment started;
    if (!in.line(line) || !line.starts_with("list-before ") || !print_of_words(slice(line, 12), h.before) ||
        !in.line(line) || !line.starts_with("started ") || !moment_of(slice(line, 8), started)) {
        why = "it is damaged";
        return false;
    }
    h.trusted_before = minus_margin(started, {in.stamps().modified_s, in.stamps().modified_ns});
    return true;
}

// A file written a piece at a time, with the print of what it holds.
class piece_writer {
public:
    bool create(const char* path, int& error) { return file_.create(path, error); }
    bytes& text() { return text_; }
    // Writes what text holds once it holds a piece.
    bool maybe_write(int& error) { return text_.size() < piece_size || write(error); }
    bool finish(int& error) { return write(error) && file_.finish(error); }
    // The print of what it holds, written or not.
    [[nodiscard]] list_print print() const {
        hasher all = hasher_;
        all.add(text_.view());
        return {true, size_ + text_.size(), all.value()};
    }

private:
    bool write(int& error) {
        size_ += text_.size();
        hasher_.add(text_.view());
        const bool good = file_.write(text_.data(), text_.size(), error);
        text_.clear();
        return good;
    }
    sys::file_writer file_;
    bytes text_;
    std::uint64_t size_ = 0;
    hasher hasher_;
};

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

list_print print_of_file(const char* path, int& error) {
    sys::file_reader file;
    if (!file.open(path, error)) return {};
    bytes piece;
    piece.resize(piece_size);
    hasher h;
    std::uint64_t size = 0;
    for (;;) {
        std::size_t got = 0;
        if (!file.read(piece.data(), piece_size, got, error)) return {};
        if (got == 0) return {true, size, h.value()};
        size += got;
        h.add({piece.data(), got});
    }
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

bool list_state::merge_state(const state_owner& owner, const list_print& list, const name_store& names,
                             const growing<found_file>& found, growing<known_digest>& standing,
                             const char*& why) const {
    line_reader in;
    if (!in.open(state_path())) {
        why = "there is none";
        return false;
    }
    header h;
    if (!read_header(in, false, owner, h, why)) return false;
    // Facts in the order of the names, as the found files are, merged as
    // they come (what stands is taken back when the state is not trusted),
    // then the list it was made for and the hash of everything before "end".
    bytes name;
    bytes previous;
    bool first = true;
    std::size_t next = 0; // the first found file whose name is not below this fact's
    std::string_view line;
    list_print after;
    for (;;) {
        if (!in.line(line)) {
            why = "it is damaged";
            return false;
        }
        if (line.starts_with("list-after ")) {
            std::uint64_t check = 0;
            if (!print_of_words(slice(line, 11), after) || !in.line(line) || !line.starts_with("end ") ||
                !number_of(slice(line, 4), check, 16) || check != in.hash_before_last() || !in.at_end()) {
                why = "it is damaged";
                return false;
            }
            break;
        }
        fact f;
        if (!line.starts_with("file ") || !fact_of(slice(line, 5), name, f) ||
            (!first && name.view() < previous.view())) {
            why = "it is damaged";
            return false;
        }
        first = false;
        previous.clear();
        previous.add(name.view());
        f.trusted_before = h.trusted_before;
        const std::string_view fact_name = name.view();
        while (next < found.size() && names.view(found[next].name) < fact_name) ++next;
        // A later fact of one name counts over an earlier one.
        for (std::size_t n = next; n < found.size() && names.view(found[n].name) == fact_name; ++n) {
            standing[n] = stands(f, found[n]) ? known_digest{f.digest, true} : known_digest{};
        }
    }
    // It belongs to the list as it is now: made from it, or for it.
    if (!(h.before == list) && !(after == list)) {
        why = "it was made for another list";
        return false;
    }
    return true;
}

bool list_state::load_journal(const state_owner& owner, const list_print& list) {
    line_reader in;
    header h;
    const char* why = nullptr;
    if (!in.open(journal_path()) || !read_header(in, true, owner, h, why) || !(h.before == list)) return false;
    // Records, each with its own check; a record cut short by an
    // interruption ends the journal there.
    bytes name;
    std::string_view line;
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
        if (!fact_of(words, name, f)) break;
        f.name = names_.add(name.view());
        f.trusted_before = h.trusted_before;
        f.order = facts_.size();
        facts_.push(f);
    }
    return true;
}

void list_state::load(const state_owner& owner, const list_print& list, const name_store& names,
                      const growing<found_file>& found, growing<known_digest>& standing) {
    standing.clear();
    standing.resize(found.size());
    const char* why = nullptr;
    if (!merge_state(owner, list, names, found, standing, why)) {
        // Nothing of a state that is not trusted stands.
        std::fill(standing.begin(), standing.end(), known_digest{});
        if (list.exists || std::strcmp(why, "there is none") != 0) {
            say("%s: %s: reading every file", state_path(), why);
        }
    }
    // The journal of an update that did not finish: trusted on its own
    // terms, its facts later than the state's.
    if (!load_journal(owner, list)) return;
    journal_open_ = true;
    std::sort(facts_.begin(), facts_.end(), [this](const fact& a, const fact& b) {
        const std::string_view x = names_.view(a.name);
        const std::string_view y = names_.view(b.name);
        return x != y ? x < y : a.order < b.order;
    });
    std::size_t k = 0;
    for (std::size_t n = 0; n < found.size(); ++n) {
        const std::string_view name = names.view(found[n].name);
        while (k < facts_.size() && names_.view(facts_[k].name) < name) ++k;
        // The last fact of that name.
        std::size_t last = k;
        while (last < facts_.size() && names_.view(facts_[last].name) == name) ++last;
        if (last == k) continue;
        const fact& f = facts_[last - 1];
        standing[n] = stands(f, found[n]) ? known_digest{f.digest, true} : known_digest{};
    }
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
    // Not flushed, as its records are not: the journal is there for an
    // update that is killed, whose writes the system keeps; one that a power
    // cut took part of is read up to the damage, or not trusted at all.
    if (!sys::write_whole_file(journal_path(), header.data(), header.size(), sys::file_writer::flush::no, error)) {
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
        add_fact(record, names.view(facts[n].name), facts[n].digest, facts[n].size, facts[n].stamps);
        records.add("file ");
        add_hex64(records, hash_of(record.view()));
        records.add(' ');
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

namespace {

// The new list, written beside the state as the state is written.
struct list_writing {
    const char* path;
    char marker;
    const name_store* names;
    const growing<found_file>* found;
    const growing<known_digest>* lines;
    list_print print;
    int error = 0;
    bool failed = false;
};

void write_new_list(void* context) {
    auto& w = *static_cast<list_writing*>(context);
    piece_writer list;
    w.failed = !list.create(w.path, w.error);
    for (std::size_t n = 0; !w.failed && n < w.found->size(); ++n) {
        const known_digest& line = (*w.lines)[n];
        if (!line.known) continue;
        add_list_line(list.text(), line.digest, w.marker, w.names->view((*w.found)[n].name));
        w.failed = !list.maybe_write(w.error);
    }
    w.failed = w.failed || !list.finish(w.error);
    w.print = list.print();
}

} // namespace

bool list_state::commit(const state_owner& owner, const list_print& before, moment started, char marker,
                        const name_store& names, const growing<found_file>& found, const growing<known_digest>& lines) {
    // The list on a thread of its own; its print goes at the state's end.
    list_writing list{new_list_path(), marker, &names, &found, &lines, {}};
    sys::side_work list_work;
    list_work.start(write_new_list, &list);

    int error = 0;
    const char* failed = nullptr;
    {
        piece_writer state;
        if (!state.create(new_state_path(), error)) failed = new_state_path();
        if (failed == nullptr) {
            bytes& text = state.text();
            add_owner(text, state_magic, owner);
            text.add("list-before ");
            add_print(text, before);
            text.add("\nstarted ");
            add_moment(text, started);
            text.add('\n');
        }
        for (std::size_t n = 0; failed == nullptr && n < found.size(); ++n) {
            if (!lines[n].known) continue;
            const found_file& f = found[n];
            bytes& text = state.text();
            text.add("file ");
            add_fact(text, names.view(f.name), lines[n].digest, f.size, f.stamps);
            text.add('\n');
            if (!state.maybe_write(error)) failed = new_state_path();
        }
        list_work.wait();
        if (list.failed) {
            failed = new_list_path();
            error = list.error;
        }
        if (failed == nullptr) {
            bytes& text = state.text();
            text.add("list-after ");
            add_print(text, list.print);
            text.add('\n');
            // The hash of everything before the end line.
            const std::uint64_t check = state.print().hash;
            text.add("end ");
            add_hex64(text, check);
            text.add('\n');
            if (!state.finish(error)) failed = new_state_path();
        }
    } // (the new state closed)
    if (failed == nullptr && !sys::replace_file(new_state_path(), state_path(), error)) failed = state_path();
    if (failed == nullptr && !sys::replace_file(new_list_path(), list_path_.data(), error)) failed = list_path_.data();
    if (failed != nullptr) {
        say("can't write %s: %s: the list is left as it was", failed, sys::error_text(error));
        // What was written of the new ones goes, or it would take room that
        // the next update needs on a disk that filled. (The journal stays.)
        sys::remove_file(new_list_path(), error);
        sys::remove_file(new_state_path(), error);
        return false;
    }
    sys::remove_file(journal_path(), error);
    return true;
}

} // namespace tree
