// The text-reader fuzz target's seed corpus, replayed through the target's
// own check (fuzz/text_reader_check.h) on every build, so that the builds
// libFuzzer does not reach (64-bit ARM under qemu, Windows under wine) run
// it too, with the join variants of their processors, and, where SIMDe is
// installed, with the AVX-512 and NEON variants' code over its emulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/input.h"
#include "stream_fixture.h"
#include "text_reader_check.h"

namespace {

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string described(const text_reader::failure& broken) {
    return broken.what == nullptr ? "" : std::string(broken.what) + " (" + std::to_string(broken.detail) + ")";
}

TEST(fuzz_corpus, text_reader_check_holds) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(HASHPIN_TEXT_READER_CORPUS)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no seeds in " << HASHPIN_TEXT_READER_CORPUS;
    // The program opens files by name; inputs that say so read the data from
    // a file in the working directory, the others from an anonymous one.
    const std::filesystem::path named = "text-reader-data";
    std::vector<char> area(text_reader::largest_call);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = read_bytes(file);
        const text_reader::input in =
            text_reader::take_apart(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const std::string data(reinterpret_cast<const char*>(in.data), in.size);
        std::ofstream(named, std::ios::binary) << data;
        const auto open = [&](platform::open_mode mode) {
            return in.how.by_name ? platform::open_input(named.string().c_str(), mode)
                                  : stream_over(data, mode, in.how.max_read);
        };
        EXPECT_EQ(described(text_reader::check(in, open, area.data())), "");
#if defined(HASHPIN_JOIN_EMULATION)
        // Again with the AVX-512 and NEON code over SIMDe, which any
        // processor runs, in place of the variants the input asks for.
        for (const auto emulated : {platform::join_variant::avx512_emulated, platform::join_variant::neon_emulated}) {
            text_reader::input again = in;
            again.how.text_scan = platform::join_only(emulated);
            SCOPED_TRACE(emulated == platform::join_variant::avx512_emulated ? "AVX-512 over SIMDe"
                                                                             : "NEON over SIMDe");
            EXPECT_EQ(described(text_reader::check(again, open, area.data())), "");
        }
#endif
    }
    std::filesystem::remove(named);
}

} // namespace
