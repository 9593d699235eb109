#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define HASHPIN_X86_SIMD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform {

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char lf = '\n';
constexpr unsigned char ctrl_z = 0x1A;

// Each input stream reads the descriptor in chunks of this size.
constexpr std::size_t input_buffer_size = 64 * 1024;

// Text mode joins the CR LF pairs of each chunk read, on whole blocks of 64
// bytes: a pair mask per block, and where the processor has SSSE3, the bytes
// of each block packed in place by a byte shuffle. Without it, the runs of
// bytes between the pairs are moved join_gap bytes lower than where they were
// read, in 32-byte pieces that may overshoot a run's end but never reach a
// byte not yet read. The room in front of the data holds that gap and a held
// CR put back in front of the next chunk; the room behind it lets the scans
// and copies read whole blocks past the end of the data (bytes they never use).
constexpr std::size_t join_gap = 64;
constexpr std::size_t buffer_front = 128;
constexpr std::size_t buffer_back = 64;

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

    // A regular file ends where a read returns fewer bytes than it asked for:
    // its end was reached at that moment, and a read to find a count of 0 is
    // spared. A short read that stops before the size the file had when it
    // was opened is not taken for the end: a read error or a truncation may
    // follow, and the next read tells which.
    bool regular = false;
    std::uint64_t size_at_open = 0;
    std::uint64_t delivered = 0; // bytes read from the descriptor so far

    bool at_eof = false;  // the end-of-file indicator
    bool failed = false;  // the error indicator
    bool ended = false;   // no more reads: end of file, or Ctrl-Z on a file or pipe
    bool held_cr = false; // a CR ended the last read; the next byte decides what it is

    unsigned char* pos = nullptr;
    unsigned char* end = nullptr;

    alignas(64) std::array<unsigned char, buffer_front + input_buffer_size + buffer_back> buffer;

    unsigned char* data() { return buffer.data() + buffer_front; }
};

namespace {

// Standard input, plus one list and one file open at a time in check mode.
input_stream standard_input_stream;
std::array<input_stream, 2> file_streams;

ssize_t read_retrying(int fd, void* data, std::size_t size) {
    ssize_t n = 0;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool is_terminal(input_stream& s) {
    if (s.terminal < 0) s.terminal = ::isatty(s.fd) == 1 ? 1 : 0;
    return s.terminal == 1;
}

#if defined(__SSE2__)
// Bit k is set when p[k] is a CR and p[k + 1] an LF, for k from 0 to 63.
// Reads p[0] to p[64]. Most blocks hold no pair, and cost one test.
[[gnu::always_inline]] inline std::uint64_t pair_mask(const unsigned char* p) {
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf));
    __m128i pairs[4];
    for (int i = 0; i < 4; ++i) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1));
        pairs[i] = _mm_and_si128(_mm_cmpeq_epi8(here, crs), _mm_cmpeq_epi8(next, lfs));
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(pairs[0], pairs[1]), _mm_or_si128(pairs[2], pairs[3]));
    if (_mm_movemask_epi8(any) == 0) return 0;
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(pairs[i]))) << (16 * i);
    }
    return mask;
}
#else
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Bit k is set when p[k] is a CR and p[k + 1] an LF, for k from 0 to 63.
// Reads p[0] to p[64]. Eight bytes at a time: a byte of
// (here ^ CRs) | (next ^ LFs) is 0 exactly where a pair begins.
[[gnu::always_inline]] inline std::uint64_t pair_mask(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    std::uint64_t mask = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t z = (load_le64(p + 8 * i) ^ (ones * cr)) | (load_le64(p + 8 * i + 1) ^ (ones * lf));
        // The top bit of each byte that is 0, then those 8 bits gathered into one byte.
        const std::uint64_t zero = ~(((z & low7) + low7) | z | low7);
        mask |= ((zero >> 7) * 0x0102040810204080 >> 56) << (8 * i);
    }
    return mask;
}
#endif

// The lowest n bits, n < 64.
constexpr std::uint64_t low_bits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

// The pairs that begin in the 64 bytes at block and before last.
[[gnu::always_inline]] inline std::uint64_t pairs_before(const unsigned char* block, const unsigned char* last) {
    const std::uint64_t pairs = pair_mask(block);
    const auto left = static_cast<std::size_t>(last - block);
    return left < 64 ? pairs & low_bits(left) : pairs;
}

// Copies size bytes down by at least join_gap. Short runs go in whole 32-byte
// blocks, which may write up to 31 bytes past the copy's end and read as far
// past the source's end; long ones (sparse pairs) are moved exactly.
void copy_down(unsigned char* to, const unsigned char* from, std::size_t size) {
    std::memcpy(to, from, 32);
    if (size > 32) [[unlikely]] {
        if (size > 256) {
            std::memmove(to, from, size);
        } else {
            for (std::size_t done = 32; done < size; done += 32) std::memcpy(to + done, from + done, 32);
        }
    }
}

struct byte_range {
    unsigned char* begin;
    unsigned char* end;
};

// Joins the pairs from the one at first on, writing the result join_gap bytes
// lower than the data, run by run between the pairs. pairs holds those of the
// 64-byte block at block, first's bit cleared.
byte_range join_runs(unsigned char* begin, unsigned char* first, unsigned char* block, std::uint64_t pairs,
                     const unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* const out_begin = begin - join_gap;
    std::memmove(out_begin, begin, static_cast<std::size_t>(first - begin));
    unsigned char* out = out_begin + (first - begin);
    // The next run of bytes to keep: from the LF of the last pair to the CR of the next.
    unsigned char* run = first + 1;
    for (;;) {
        while (pairs != 0) {
            unsigned char* const pair = block + std::countr_zero(pairs);
            pairs &= pairs - 1;
            const auto size = static_cast<std::size_t>(pair - run);
            copy_down(out, run, size);
            out += size;
            run = pair + 1;
        }
        block += 64;
        if (block >= last) break;
        pairs = pairs_before(block, last);
    }
    const auto size = static_cast<std::size_t>(stop - run);
    copy_down(out, run, size);
    return {out_begin, out + size};
}

#if defined(HASHPIN_X86_SIMD)
// With SSSE3's byte shuffle, each 8 bytes are packed by a table entry for
// their 8 bits of the pair mask, with no branch on where the pairs fall. (The
// loop over the pairs of join_runs mispredicts its end about once per block
// where pairs are frequent: it costs CR LF text some 15% of the time that
// hashing it takes, the packing about 2%.)

// For each 8-bit mask of bytes to drop, the pshufb indices of the bytes kept.
constexpr std::array<std::uint64_t, 256> make_pack_indices() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t indices = 0;
        int kept = 0;
        for (int k = 0; k < 8; ++k) {
            if ((mask >> k & 1) == 0) indices |= std::uint64_t(k) << (8 * kept++);
        }
        for (; kept < 8; ++kept) indices |= std::uint64_t{0x80} << (8 * kept);
        table[mask] = indices;
    }
    return table;
}
alignas(64) constexpr std::array<std::uint64_t, 256> pack_indices = make_pack_indices();

// For each 8-bit mask of bytes to drop, how many are kept (a table: POPCNT
// is not in every x86-64).
constexpr std::array<unsigned char, 256> make_kept_counts() {
    std::array<unsigned char, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) table[mask] = static_cast<unsigned char>(8 - std::popcount(mask));
    return table;
}
alignas(64) constexpr std::array<unsigned char, 256> kept_counts = make_kept_counts();

// What the processor offers beyond SSE2, asked when the first chunk needs
// it: 0 nothing, 1 SSSE3, 2 SSSE3 and AVX2 (with the system saving the YMM
// registers); -1 not yet asked.
int simd_level = -1;
int simd_limit = 2; // lowered by the tests, to run every variant

int simd() {
    if (simd_level < 0) {
        unsigned a = 0;
        unsigned b = 0;
        unsigned c = 0;
        unsigned d = 0;
        int level = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0) {
            level = 1;
            if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
                unsigned xcr0 = 0;
                unsigned xcr0_high = 0;
                asm("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
                if ((xcr0 & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0) level = 2;
            }
        }
        simd_level = level;
    }
    return std::min(simd_level, simd_limit);
}

// Writes the 64 bytes at block to out, less the CR of each pair in pairs;
// returns the new end of the output. Every store stays below the next 16
// bytes to be loaded, so out may lie anywhere up to block.
[[gnu::target("ssse3"), gnu::always_inline]] inline unsigned char*
pack_block(unsigned char* out, const unsigned char* block, std::uint64_t pairs) {
    if (pairs == 0) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v[i]);
        return out + 64;
    }
    const __m128i high_half = _mm_set_epi64x(0x0808080808080808, 0);
    for (int i = 0; i < 4; ++i) {
        const auto low = static_cast<unsigned>(pairs >> (16 * i)) & 0xff;
        const auto high = static_cast<unsigned>(pairs >> (16 * i + 8)) & 0xff;
        const __m128i indices = _mm_add_epi8(
            _mm_set_epi64x(static_cast<long long>(pack_indices[high]), static_cast<long long>(pack_indices[low])),
            high_half);
        const __m128i packed =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), indices);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += kept_counts[low];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += kept_counts[high];
    }
    return out;
}

// Packs in place from the block that holds the first pair to stop; returns
// the new end.
[[gnu::target("ssse3")]] unsigned char* pack_blocks(unsigned char* block, std::uint64_t pairs, unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* out = block;
    for (;;) {
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) break;
        pairs = pairs_before(block, last);
    }
    // The last block ran past stop, over bytes that hold no pair.
    return out - (block - stop);
}

// pair_mask on AVX2's 32-byte registers: half the instructions.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t pair_mask_avx2(const unsigned char* p) {
    const __m256i crs = _mm256_set1_epi8(static_cast<char>(cr));
    const __m256i lfs = _mm256_set1_epi8(static_cast<char>(lf));
    __m256i pairs[2];
    for (int i = 0; i < 2; ++i) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 1));
        pairs[i] = _mm256_and_si256(_mm256_cmpeq_epi8(here, crs), _mm256_cmpeq_epi8(next, lfs));
    }
    const __m256i any = _mm256_or_si256(pairs[0], pairs[1]);
    if (_mm256_testz_si256(any, any) != 0) return 0;
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(pairs[0]))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(pairs[1]))) << 32;
}

// join_cr_lf with the AVX2 scan and the SSSE3 packing.
[[gnu::target("avx2")]] byte_range join_cr_lf_avx2(unsigned char* begin, unsigned char* stop) {
    const unsigned char* const last = stop - 1;
    unsigned char* block = begin;
    std::uint64_t pairs = 0;
    while (last - block >= 64 && (pairs = pair_mask_avx2(block)) == 0) block += 64;
    if (pairs == 0) {
        if (block >= last) return {begin, stop};
        pairs = pair_mask_avx2(block) & low_bits(static_cast<std::size_t>(last - block));
        if (pairs == 0) return {begin, stop};
    }
    unsigned char* out = block;
    for (;;) {
        out = pack_block(out, block, pairs);
        block += 64;
        if (block >= stop) break;
        pairs = pair_mask_avx2(block);
        if (last - block < 64) pairs &= low_bits(static_cast<std::size_t>(last - block));
    }
    return {begin, out - (block - stop)};
}
#endif

// Turns each CR LF in [begin, stop) into LF; returns where the result lies. A
// CR not followed by LF stays, including one at the very end.
byte_range join_cr_lf(unsigned char* begin, unsigned char* stop) {
    if (stop - begin < 2) return {begin, stop};
#if defined(HASHPIN_X86_SIMD)
    if (simd() == 2) return join_cr_lf_avx2(begin, stop);
#endif
    const unsigned char* const last = stop - 1; // a pair begins before this
    unsigned char* block = begin;
    std::uint64_t pairs = 0;
    while (last - block >= 64 && (pairs = pair_mask(block)) == 0) block += 64;
    if (pairs == 0 && (block >= last || (pairs = pairs_before(block, last)) == 0)) return {begin, stop};
#if defined(HASHPIN_X86_SIMD)
    if (simd() == 1) return {begin, pack_blocks(block, pairs, stop)};
#endif
    return join_runs(begin, block + std::countr_zero(pairs), block, pairs & (pairs - 1), stop);
}

// Fills the window of an empty stream. Returns false at the end of the data
// or after a read error, with the matching indicator set.
bool refill(input_stream& s) {
    if (s.at_eof || s.failed) return false;
    unsigned char* const data = s.data();
    const std::size_t room = std::min(input_buffer_size, s.max_read);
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
        const ssize_t n = read_retrying(s.fd, data, room);
        if (n < 0) {
            s.failed = true;
            return false;
        }
        if (n == 0) {
            s.ended = true;
            continue;
        }
        const auto count = static_cast<std::size_t>(n);
        s.delivered += count;
        if (s.regular && count < room && s.delivered >= s.size_at_open) s.ended = true;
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

input_stream* attach(input_stream& s, int fd, open_mode mode, signed char terminal, std::size_t max_read) {
    s.fd = fd;
    s.in_use = true;
    s.text = mode == open_mode::text;
    s.terminal = terminal;
    s.max_read = std::max<std::size_t>(max_read, 1);
    s.regular = false;
    s.size_at_open = 0;
    s.delivered = 0;
    s.at_eof = s.failed = s.ended = s.held_cr = false;
    s.pos = s.end = s.data();
    return &s;
}

// A regular file may end at a short read (see refill).
void note_size(input_stream& s, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        s.regular = true;
        s.size_at_open = static_cast<std::uint64_t>(st.st_size);
    }
}

// Why an open failed, in the four causes that hashpin reports: a path that
// leads to no file is not found (a component that is a regular file, or one
// too long, included), a refusal is a refusal, the table of open files is
// full, and anything else is an invalid argument.
int open_error(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return ENOENT;
    case EACCES:
    case EPERM:
    case EISDIR:
        return EACCES;
    case EMFILE:
    case ENFILE:
        return EMFILE;
    default:
        return EINVAL;
    }
}

const char* open_error_text(int error) {
    switch (error) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EMFILE:
        return "Too many open files";
    default:
        return "Invalid argument";
    }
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
    int fd = -1;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errno = open_error(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EACCES : open_error(errno);
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // Only a character device can be a terminal; whether it is one is asked when it matters.
    input_stream& s = *attach(*slot, fd, mode, S_ISCHR(st.st_mode) ? -1 : 0, input_buffer_size);
    note_size(s, st);
    return &s;
}

input_stream* standard_input() {
    input_stream& s = standard_input_stream;
    if (!s.in_use) attach(s, STDIN_FILENO, open_mode::text, -1, input_buffer_size);
    return &s;
}

input_stream* attach_input(int fd, open_mode mode, std::size_t max_read) {
    input_stream* slot = free_slot();
    if (slot == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    input_stream& s = *attach(*slot, fd, mode, -1, max_read);
    struct stat st {};
    if (::fstat(fd, &st) == 0) note_size(s, st);
    return &s;
}

int limit_text_scan(int level) {
#if defined(HASHPIN_X86_SIMD)
    simd_limit = std::clamp(level, 0, 2);
    return simd();
#else
    static_cast<void>(level);
    return 0;
#endif
}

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
        const void* newline = std::memchr(s.pos, lf, available);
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
    ::close(stream->fd);
    stream->in_use = false;
    stream->fd = -1;
}

// ---------------------------------------------------------------------------
// Output

namespace {

constexpr std::size_t output_buffer_size = 4096;

// The buffer holds the bytes as the program wrote them; LF becomes CR LF on
// the way out.
struct output_stream {
    int fd;
    std::span<char, output_buffer_size> buffer;
    bool decided = false;
    bool terminal = false;
    std::size_t used = 0;
};

// Zero-filled storage, so that the buffers take no room in the binary.
std::array<char, output_buffer_size> stdout_buffer;
std::array<char, output_buffer_size> stderr_buffer;
output_stream standard_output{STDOUT_FILENO, stdout_buffer};
output_stream standard_error{STDERR_FILENO, stderr_buffer};
const char* program_name_for_errors = "hashpin";

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes [data, data + size) with each LF as CR LF. Returns false if a write failed.
bool write_translated(int fd, const char* data, std::size_t size) {
    std::array<char, 2 * output_buffer_size> out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > out.size()) {
            if (!write_all(fd, out.data(), used)) return false;
            used = 0;
        }
        if (data[i] == '\n') out[used++] = '\r';
        out[used++] = data[i];
    }
    return write_all(fd, out.data(), used);
}

[[noreturn]] void stdout_failed();

void flush(output_stream& o) {
    const std::size_t used = o.used;
    o.used = 0;
    if (used == 0) return;
    if (!write_translated(o.fd, o.buffer.data(), used) && &o == &standard_output) stdout_failed();
    // A failed write on standard error has nowhere to be reported.
}

// A list that may have lost lines must not end in success.
[[noreturn]] void stdout_failed() {
    print_error("%s: write error on stdout\n", program_name_for_errors);
    flush(standard_error);
    std::exit(2);
}

void put(output_stream& o, char c) {
    if (o.used == o.buffer.size()) flush(o);
    o.buffer[o.used++] = c;
}

void put(output_stream& o, const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) put(o, text[i]);
}

void pad(output_stream& o, char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put(o, c);
}

void vformat(output_stream& o, const char* format, va_list args) {
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(o, *f);
            continue;
        }
        ++f;
        bool left = false;
        bool zero = false;
        for (;; ++f) {
            if (*f == '-') {
                left = true;
            } else if (*f == '0') {
                zero = true;
            } else {
                break;
            }
        }
        std::size_t width = 0;
        if (*f == '*') {
            const int w = va_arg(args, int);
            if (w < 0) left = true;
            width = w < 0 ? 0U - static_cast<unsigned>(w) : static_cast<unsigned>(w);
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<std::size_t>(*f++ - '0');
        }

        std::array<char, 24> digits{};
        const char* text = digits.data();
        std::size_t size = 0;
        bool negative = false;
        auto convert = [&](unsigned long value, unsigned base) {
            char* p = digits.data() + digits.size();
            do {
                *--p = "0123456789abcdef"[value % base];
                value /= base;
            } while (value != 0);
            text = p;
            size = static_cast<std::size_t>(digits.data() + digits.size() - p);
        };
        switch (*f) {
        case 'c':
            digits[0] = static_cast<char>(va_arg(args, int));
            size = 1;
            break;
        case 's':
            text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            size = std::strlen(text);
            break;
        case 'd': {
            const long value = va_arg(args, int);
            negative = value < 0;
            convert(static_cast<unsigned long>(negative ? -value : value), 10);
            break;
        }
        case 'u':
            convert(va_arg(args, unsigned), 10);
            break;
        case 'x':
            convert(va_arg(args, unsigned), 16);
            break;
        case '%':
            put(o, '%');
            continue;
        default:
            // Not a conversion this program uses: shown as written.
            put(o, '%');
            if (*f == '\0') return;
            put(o, *f);
            continue;
        }
        const std::size_t total = size + (negative ? 1 : 0);
        const std::size_t fill = width > total ? width - total : 0;
        if (!left && !zero) pad(o, ' ', fill);
        if (negative) put(o, '-');
        if (!left && zero) pad(o, '0', fill);
        put(o, text, size);
        if (left) pad(o, ' ', fill);
    }
}

void vprint(output_stream& o, const char* format, va_list args) {
    if (!o.decided) {
        o.decided = true;
        o.terminal = ::isatty(o.fd) == 1;
    }
    vformat(o, format, args);
    // On a terminal every call's output is out before the call returns.
    if (o.terminal) flush(o);
}

} // namespace

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(standard_output, format, args);
    va_end(args);
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(standard_error, format, args);
    va_end(args);
}

void report_open_error(const char* name) {
    const char* text = open_error_text(errno);
    // The whole line in one write where it fits, past standard error's buffer.
    std::array<char, 1024> line;
    std::size_t used = 0;
    auto add = [&](const char* part) {
        for (; *part != '\0'; ++part) {
            if (used == line.size()) {
                write_translated(STDERR_FILENO, line.data(), used);
                used = 0;
            }
            line[used++] = *part;
        }
    };
    if (*name != '\0') {
        add(name);
        add(": ");
    }
    add(text);
    add("\n");
    write_translated(STDERR_FILENO, line.data(), used);
}

void set_program_name(const char* name) { program_name_for_errors = name; }

void flush_output() {
    flush(standard_output);
    flush(standard_error);
}

void exit_program(int status) {
    flush_output();
    std::exit(status);
}

} // namespace platform
