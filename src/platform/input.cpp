#include "platform/input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/join/join.h"
#include "platform/system.h"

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

constexpr unsigned char cr = '\r';
constexpr unsigned char ctrl_z = 0x1A;

// The buffer around the data of a chunk: the room in front holds a CR held
// back from the last chunk (put back in front of the data) and what the join
// writes in front of that; the room behind is what the join reads past the
// data. The guard rooms outside them are never touched.
constexpr std::size_t held_cr_room = 1;
constexpr std::size_t room_before = 128;
constexpr std::size_t room_after = 64;
constexpr std::size_t guard_room = 64;
static_assert(room_before >= held_cr_room + join_room_before, "the join writes in front of a held CR");
static_assert(room_after >= join_room_after, "the join reads past the data");
static_assert(room_before % 64 == 0 && guard_room % 64 == 0, "the data begins on a 64-byte boundary");
constexpr std::size_t stream_buffer_size = guard_room + room_before + input_chunk_size + room_after + guard_room;

} // namespace

// A window [pos, end) over the stream's own buffer, holding bytes already
// translated for the stream's mode. Readers take from the window and call
// refill() when it runs dry; nothing else touches the descriptor.
// Every member starts at zero (attach() sets them all), so the three streams
// and their buffers take no room in the binary.
class input_stream {
public:
    int fd = 0;
    bool in_use = false;
    bool text = false;
    // Whether the descriptor is a terminal matters only when text mode meets
    // a Ctrl-Z; it is asked then, once: -1 not yet asked, 0 no, 1 yes.
    signed char terminal = 0;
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

    unsigned char* data() { return buffer.data() + guard_room + room_before; }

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
    if (s.terminal < 0) s.terminal = system::is_terminal(s.fd) ? 1 : 0;
    return s.terminal == 1;
}

// Fills the window of an empty stream. Returns false at the end of the data
// or after a read error, with the matching indicator set.
bool refill(input_stream& s) {
    if (s.at_eof || s.failed) return false;
    unsigned char* const data = s.data();
    const std::size_t room = std::min(input_chunk_size, s.max_read);
    for (;;) {
        if (s.ended) {
            if (s.held_cr) {
                // A CR that is the last byte of the data is delivered as it is.
                s.held_cr = false;
                data[0] = cr;
                s.pos = data;
                s.end = data + 1;
                return true;
            }
            s.at_eof = true;
            return false;
        }
        const std::int64_t n = system::read(s.fd, data, room, input_chunk_size);
        if (n < 0) {
            s.failed = true;
            return false;
        }
        if (n == 0) {
            s.ended = true;
            continue;
        }
        const auto count = static_cast<std::size_t>(n);
        unsigned char* begin = data;
        unsigned char* stop = data + count;
        if (!s.text) {
            s.pos = begin;
            s.end = stop;
            return true;
        }
        bool cut = false;
        if (auto* z = static_cast<unsigned char*>(std::memchr(data, ctrl_z, count))) {
            // On a file or pipe Ctrl-Z ends the data for good. On a terminal it
            // ends only this read, unless the read begins with it.
            stop = z;
            cut = true;
            if (z == data || !is_terminal(s)) s.ended = true;
        }
        if (s.held_cr) {
            s.held_cr = false;
            *--begin = cr;
        }
        const byte_range joined = join_cr_lf(begin, stop);
        begin = joined.begin;
        stop = joined.end;
        if (!cut && stop > begin && stop[-1] == cr) {
            // Whether this CR starts a CR LF pair is up to the next read.
            --stop;
            s.held_cr = true;
        }
        if (stop > begin) {
            s.pos = begin;
            s.end = stop;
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
    s.terminal = -1;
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
    const int fd = system::open_for_reading(name);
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
    if (!s.in_use) attach(s, system::standard_input_fd, open_mode::text, input_chunk_size);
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
    system::close(stream->fd);
    stream->in_use = false;
    stream->fd = -1;
}

} // namespace platform
