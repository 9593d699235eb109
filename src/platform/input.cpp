#include "platform/input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/os.h"
#include "platform/text_mode.h"

// Under AddressSanitizer, the guard rooms around each stream's buffer are
// poisoned, so that a read or write past the room the join may use is
// reported instead of landing quietly in the next stream.
#if defined(__SANITIZE_ADDRESS__)
#define HASHPIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HASHPIN_ASAN 1
#endif
#endif
#if defined(HASHPIN_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

namespace {

// The buffer around the data of a chunk: the room in front and behind that
// text mode uses (text_mode.h), and guard rooms outside them that are never
// touched. Each read fills at most input_chunk_size bytes from the start of
// the data: the chunk's room (input_stream::chunk()).
constexpr std::size_t room_before = 128;
constexpr std::size_t room_after = 64;
constexpr std::size_t guard_room = 64;
static_assert(room_before >= text_room_before, "text mode writes in front of the chunk");
static_assert(room_after >= text_room_after, "text mode reads past the chunk");
static_assert(room_before % 64 == 0 && guard_room % 64 == 0, "the data begins on a 64-byte boundary");
constexpr std::size_t stream_buffer_size = guard_room + room_before + input_chunk_size + room_after + guard_room;

// Whether a stream's descriptor is a terminal: asked only when text mode
// meets a Ctrl-Z, and then once.
enum class terminal_state : unsigned char { not_asked, no, yes };

} // namespace

// A window [pos, end) over the stream's own buffer, holding bytes already
// translated for the stream's mode. Readers take from the window and call
// refill() when it runs dry; nothing else touches the descriptor.
// Every member starts at zero (attach() sets them all), so the three streams
// and their buffers take no room in the binary.
struct input_stream {
    int fd = 0;
    bool in_use = false;
    bool text = false;
    terminal_state terminal = terminal_state::not_asked;
    std::size_t max_read = 0;

    bool at_eof = false; // the end-of-file indicator
    bool failed = false; // the error indicator
    // No more reads: a read found no more data (the only end a descriptor
    // has, whatever size the system gave for it), or Ctrl-Z on a file or pipe.
    bool ended = false;
    bool held_cr = false; // a CR ended the last read; the next byte decides what it is

    unsigned char* pos = nullptr; // the window of bytes ready to be read
    unsigned char* end = nullptr;

    alignas(64) std::array<unsigned char, stream_buffer_size> buffer;

    // The room that one read may fill, where each chunk's data begins.
    std::span<unsigned char, input_chunk_size> chunk() {
        return std::span(buffer).subspan<guard_room + room_before, input_chunk_size>();
    }
    unsigned char* data() { return chunk().data(); }

    // The guards, poisoned where a sanitizer can see them.
    void guard() {
#if defined(HASHPIN_ASAN)
        ASAN_POISON_MEMORY_REGION(buffer.data(), guard_room);
        ASAN_POISON_MEMORY_REGION(buffer.data() + buffer.size() - guard_room, guard_room);
#endif
    }
};

namespace {

// Standard input, plus one list and one file open at a time in check mode.
input_stream standard_input_stream;
std::array<input_stream, 2> file_streams;

bool is_terminal(input_stream& s) {
    if (s.terminal == terminal_state::not_asked) {
        s.terminal = os::is_terminal(s.fd) ? terminal_state::yes : terminal_state::no;
    }
    return s.terminal == terminal_state::yes;
}

// Reads the next chunk of the descriptor into the chunk's room. This is where
// a stream's data ends, and nowhere else: at a read that finds no more data
// (the only end a descriptor has, whatever size the system gave for it), or
// at a read error. Returns the count, or 0 with ended or failed set.
std::size_t read_chunk(input_stream& s) {
    const std::span<unsigned char, input_chunk_size> room = s.chunk();
    const std::int64_t n = os::read(s.fd, room.data(), std::min(room.size(), s.max_read));
    if (n < 0) {
        s.failed = true;
        return 0;
    }
    if (n == 0) s.ended = true;
    return static_cast<std::size_t>(n);
}

// Fills the window of an empty stream with the next data, in the stream's
// mode: a chunk as it was read (binary), or its text (text mode), which may
// be empty; then the next chunk. Returns false at the end of the data or
// after a read error, with the matching indicator set.
bool refill(input_stream& s) {
    if (s.at_eof || s.failed) return false;
    for (;;) {
        byte_range ready{};
        if (s.ended) {
            ready = text_at_end(s.data(), s.held_cr);
            if (ready.begin == ready.end) {
                s.at_eof = true;
                return false;
            }
        } else {
            const std::size_t count = read_chunk(s);
            if (s.failed) return false;
            ready = {s.data(), s.data() + count};
            if (s.text && count > 0) {
                const text_chunk chunk = text_from_chunk(ready.begin, ready.end, s.held_cr);
                // On a file or pipe Ctrl-Z ends the data for good. On a
                // terminal it ends only this read, unless the read begins with it.
                if (chunk.ctrl_z == ctrl_z_at::first_byte || (chunk.ctrl_z == ctrl_z_at::later && !is_terminal(s))) {
                    s.ended = true;
                }
                ready = chunk.text;
            }
        }
        if (ready.begin != ready.end) {
            s.pos = ready.begin;
            s.end = ready.end;
            return true;
        }
    }
}

// Sets a stream up over an open descriptor. Nothing is asked of the system
// here: whether the descriptor is a terminal is asked when it matters.
input_stream* attach(input_stream& s, int fd, open_mode mode, std::size_t max_read) {
    s.guard();
    s.fd = fd;
    s.in_use = true;
    s.text = mode == open_mode::text;
    s.terminal = terminal_state::not_asked;
    s.max_read = std::max<std::size_t>(max_read, 1);
    s.at_eof = s.failed = s.ended = s.held_cr = false;
    s.pos = s.end = s.data();
    return &s;
}

input_stream* free_slot() {
    auto* slot =
        std::find_if(file_streams.begin(), file_streams.end(), [](const input_stream& s) { return !s.in_use; });
    return slot != file_streams.end() ? slot : nullptr;
}

} // namespace

input_stream* open_input(const char* name, open_mode mode) {
    // Wildcards are never expanded, and no file may be opened by one.
    if (std::strpbrk(name, "*?") != nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    input_stream* slot = free_slot();
    if (slot == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    const int fd = os::open_for_reading(name);
    if (fd < 0) return nullptr;
    input_stream& s = *attach(*slot, fd, mode, input_chunk_size);
    // The first chunk is read here, where it costs no call of its own: a
    // directory opens, and its first read fails with EISDIR, so it is refused
    // as a failed open, as on a system where opening it fails. Any other
    // failure of that read is the stream's error, as later ones are.
    if (!refill(s) && s.failed && errno == EISDIR) {
        close_input(&s);
        errno = EACCES;
        return nullptr;
    }
    return &s;
}

input_stream* standard_input() {
    input_stream& s = standard_input_stream;
    if (!s.in_use) attach(s, os::standard_input_fd, open_mode::text, input_chunk_size);
    return &s;
}

#if defined(HASHPIN_TESTING)
input_stream* attach_input(int fd, open_mode mode, std::size_t max_read) {
    input_stream* slot = free_slot();
    if (slot == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    return attach(*slot, fd, mode, max_read);
}
#endif

std::size_t read_input(void* buffer, std::size_t count, input_stream* stream) {
    input_stream& s = *stream;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (s.pos == s.end && !refill(s)) break;
        const std::size_t k = std::min(static_cast<std::size_t>(s.end - s.pos), count - done);
        std::memcpy(out + done, s.pos, k);
        s.pos += k;
        done += k;
    }
    return done;
}

std::size_t read_line(char* buffer, std::size_t size, input_stream* stream) {
    if (size == 0) return 0;
    input_stream& s = *stream;
    const std::size_t limit = size - 1;
    std::size_t done = 0;
    while (done < limit) {
        if (s.pos == s.end && !refill(s)) break;
        const std::size_t available = std::min(static_cast<std::size_t>(s.end - s.pos), limit - done);
        const void* newline = std::memchr(s.pos, '\n', available);
        const std::size_t k = newline != nullptr
                                  ? static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - s.pos) + 1
                                  : available;
        std::memcpy(buffer + done, s.pos, k);
        s.pos += k;
        done += k;
        if (newline != nullptr) break;
    }
    // Like fgets, a read error yields nothing, even after part of a line.
    if (s.failed) return 0;
    buffer[done] = '\0';
    return done;
}

bool input_error(const input_stream* stream) { return stream->failed; }

void close_input(input_stream* stream) {
    // Standard input stays open; the operating system releases it at exit.
    if (stream == &standard_input_stream) return;
    os::close(stream->fd);
    stream->in_use = false;
    stream->fd = -1;
}

} // namespace platform
