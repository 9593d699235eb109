// Text mode's join: each CR directly followed by an LF is dropped, so that
// the pair becomes that LF. Every other byte stays, a CR at the very end of
// the data included (whether it starts a pair is for the caller to settle
// with the next data).
//
// The join works on whole blocks of 64 bytes, so it reaches past the data:
// the buffer that holds [begin, stop) must have join_room_before bytes in
// front of begin that the join may write, and join_room_after bytes behind
// stop that it may read. It writes nothing at or behind stop, so the bytes
// there may be data still to come. What the room in front holds, before and
// after, is of no importance, and the result never depends on the bytes
// behind stop.
#pragma once

#include <cstddef>

namespace platform {

// The block the scans work on, and the most the join writes in front of the
// data (its portable form moves the result down by this much).
inline constexpr std::size_t join_block = 64;
inline constexpr std::size_t join_room_before = 64;
// A block may begin at the last byte of the data and read one byte past its end.
inline constexpr std::size_t join_room_after = join_block;

struct byte_range {
    unsigned char* begin;
    unsigned char* end;
};

// Joins the CR LF pairs of [begin, stop), with the widest variant that the
// processor has (see limit_text_scan); returns where the result lies, within
// [begin - join_room_before, stop).
byte_range join_cr_lf(unsigned char* begin, unsigned char* stop);

} // namespace platform
