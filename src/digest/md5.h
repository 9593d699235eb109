// MD5 message digests (RFC 1321), over memory and over an open stream.
#pragma once

#include <array>
#include <cstdint>

namespace platform {
struct input_stream;
}

// The MD5 value: the chaining words A, B, C, D, each least significant byte first.
using md5_digest = std::array<std::uint8_t, 16>;

struct md5_context {
    std::uint32_t state[4];     // A, B, C, D
    std::uint32_t bit_count[2]; // message length in bits modulo 2^64, low word first
    std::uint8_t block[64];     // bytes not yet compressed: the first (bit_count[0] / 8) % 64
};

void md5_init(md5_context& context);
void md5_update(md5_context& context, const std::uint8_t* input, std::uint32_t length);
void md5_final(md5_digest& digest, md5_context& context);

// Digests everything the stream delivers, in the mode it was opened in.
// Returns 0, or -1 when the stream's error indicator is set afterwards; the
// digest is written either way.
int digest_stream(platform::input_stream* stream, md5_digest& digest);
