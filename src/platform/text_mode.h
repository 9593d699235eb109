// Text mode's rules on the chunks of a stream, one chunk at a time, as they
// are read: the data ends at the first Ctrl-Z, each CR LF pair becomes its LF
// wherever the pair falls between chunks, and every other byte stays, a CR at
// the very end of the data included. The input streams (input.cpp) read the
// chunks and decide, from where a Ctrl-Z was, whether the data ends.
#pragma once

#include <cstddef>

#include "platform/join/join.h"

namespace platform {

// The room a chunk's buffer keeps in front of the chunk (a CR held back from
// the last chunk, and what the join writes in front of that) and behind it
// (what the join reads past the data).
inline constexpr std::size_t text_room_before = 1 + join_room_before;
inline constexpr std::size_t text_room_after = join_room_after;

// Where a chunk held its first Ctrl-Z, which ends the text.
enum class ctrl_z_at { nowhere, first_byte, later };

struct text_chunk {
    byte_range text; // the chunk's text, empty or not
    ctrl_z_at ctrl_z;
};

// Turns the raw chunk [begin, stop) into text, within its buffer: cut at its
// first Ctrl-Z; a CR held back from the last chunk (held_cr) put back in
// front; each CR LF pair joined into its LF; and a CR that then ends the
// text, unless a Ctrl-Z came right after it, held back (held_cr set), since
// whether it begins a pair is for the next chunk to say.
text_chunk text_from_chunk(unsigned char* begin, unsigned char* stop, bool& held_cr);

// At the end of the data: a CR still held back is the last byte of the text,
// as it is. Returns it, written at at, or nothing.
byte_range text_at_end(unsigned char* at, bool& held_cr);

} // namespace platform
