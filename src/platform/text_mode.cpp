#include "platform/text_mode.h"

namespace platform {

namespace {

constexpr unsigned char cr = '\r';

} // namespace

text_chunk text_from_chunk(unsigned char* begin, unsigned char* stop, bool& held_cr) {
    unsigned char* const chunk = begin;
    if (held_cr) {
        held_cr = false;
        *--begin = cr;
    }
    // The join ends the text at the first Ctrl-Z, which it finds in its own pass.
    const joined_text joined = join_text(begin, stop);
    ctrl_z_at ctrl_z_found = ctrl_z_at::nowhere;
    if (joined.ctrl_z != nullptr) ctrl_z_found = joined.ctrl_z == chunk ? ctrl_z_at::first_byte : ctrl_z_at::later;
    begin = joined.text.begin;
    stop = joined.text.end;
    if (ctrl_z_found == ctrl_z_at::nowhere && stop > begin && stop[-1] == cr) {
        // Whether this CR starts a CR LF pair is up to the next chunk.
        --stop;
        held_cr = true;
    }
    return {{begin, stop}, ctrl_z_found};
}

byte_range text_at_end(unsigned char* at, bool& held_cr) {
    if (!held_cr) return {at, at};
    held_cr = false;
    *at = cr;
    return {at, at + 1};
}

} // namespace platform
