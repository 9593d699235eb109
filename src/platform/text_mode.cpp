#include "platform/text_mode.h"

#include <cstring>

namespace platform {

namespace {

constexpr unsigned char cr = '\r';
constexpr unsigned char ctrl_z = 0x1A;

} // namespace

text_chunk text_from_chunk(unsigned char* begin, unsigned char* stop, bool& held_cr) {
    ctrl_z_at ctrl_z_found = ctrl_z_at::nowhere;
    if (auto* z = static_cast<unsigned char*>(std::memchr(begin, ctrl_z, static_cast<std::size_t>(stop - begin)))) {
        ctrl_z_found = z == begin ? ctrl_z_at::first_byte : ctrl_z_at::later;
        stop = z;
    }
    if (held_cr) {
        held_cr = false;
        *--begin = cr;
    }
    const byte_range joined = join_cr_lf(begin, stop);
    begin = joined.begin;
    stop = joined.end;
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
