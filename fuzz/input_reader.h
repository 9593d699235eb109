// How the fuzz targets take their inputs apart: numbers off the front, the
// choice of how a stream reads the rest, and what text mode makes of bytes.
// Free of the system calls of harness.h, so that a test on any system can
// read the inputs the same way (tests/unit/fuzz_corpus_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/join/join.h"
#include "text_model.h"

namespace harness {

// Takes little-endian numbers off the front of the input.
class reader {
public:
    reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    std::uint16_t word() {
        const auto low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    // Two bytes that say how a stream reads the data: the top bit for the
    // program's own open_input, else 1 to 2048 bytes per read of the
    // descriptor (the low 11 bits); bits 11 to 13 for the variants of text
    // mode's CR LF join allowed: 0 and 7 every one (the widest the processor
    // has), else one alone (or the portable one where the processor lacks
    // it): 1 AVX2, 2 SSSE3, 3 SSE2, 4 portable, 5 AVX-512, 6 NEON.
    struct stream_choice {
        bool by_name;
        std::size_t max_read;
        platform::join_variants text_scan;
    };
    stream_choice how_to_read() {
        const std::uint16_t w = word();
        using platform::join_only;
        using platform::join_variant;
        constexpr platform::join_variants scans[] = {platform::every_join_variant,      join_only(join_variant::avx2),
                                                     join_only(join_variant::ssse3),    join_only(join_variant::sse2),
                                                     join_only(join_variant::portable), join_only(join_variant::avx512),
                                                     join_only(join_variant::neon),     platform::every_join_variant};
        return {(w & 0x8000) != 0, 1 + w % 2048u, scans[w >> 11 & 7]};
    }
    const std::uint8_t* rest() const { return data_; }
    std::size_t rest_size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// What text mode delivers for the given bytes (the tests' shared model).
inline std::vector<std::uint8_t> text_mode_model(const std::uint8_t* data, std::size_t size) {
    const std::string text = ::text_mode_model(std::string_view(reinterpret_cast<const char*>(data), size));
    return {text.begin(), text.end()};
}

} // namespace harness
