// The MD5 engine: the same bytes in any split give the same digest.
//
// Input: one byte gives the number of pieces in the split plan (0 to 32),
// then one byte for each piece's length (0 to 255, an empty update included);
// two bytes (little-endian) choose how a stream reads the message (see
// harness.h: open_input by name or reads of 1 to 2048 bytes, and the CR LF
// scan of text mode). The remaining bytes are the message, fed with the plan
// repeated until it is used up.
//
// The digest of one md5_update over the whole message must equal the digest
// of the split feeding, and that of digest_stream over the message as a
// binary stream; digest_stream over a text stream must give the digest of
// the message after text-mode translation.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "digest/md5.h"
#include "harness.h"
#include "platform/input.h"

namespace {

harness::memory_file* message_file = nullptr;

md5_digest one_call(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t nothing = 0;
    if (data == nullptr) data = &nothing; // an empty vector's data(): no null for memcpy
    md5_context context;
    md5_init(context);
    md5_update(context, data, static_cast<std::uint32_t>(size));
    md5_digest digest;
    md5_final(digest, context);
    return digest;
}

md5_digest of_stream(platform::open_mode mode, harness::reader::stream_choice how) {
    platform::input_stream* stream = message_file->open(mode, how.by_name, how.max_read, how.text_scan);
    md5_digest digest;
    harness::check(digest_stream(stream, digest) == 0, "digest_stream failed on a memory file");
    platform::close_input(stream);
    return digest;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    harness::quiet_program_stderr(argc, argv);
    message_file = new harness::memory_file;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness::reader input(data, size);
    std::vector<std::uint32_t> plan;
    const std::size_t pieces = input.byte() % 33;
    bool moves = false;
    for (std::size_t n = 0; n < pieces; ++n) {
        plan.push_back(input.byte());
        moves = moves || plan.back() != 0;
    }
    if (!moves) plan.push_back(64);
    const auto how = input.how_to_read();

    const std::uint8_t* message = input.rest();
    const std::size_t length = input.rest_size();
    const md5_digest whole = one_call(message, length);

    md5_context context;
    md5_init(context);
    std::size_t done = 0;
    for (std::size_t n = 0; done < length; ++n) {
        const std::size_t piece = std::min<std::size_t>(plan[n % plan.size()], length - done);
        md5_update(context, message + done, static_cast<std::uint32_t>(piece));
        done += piece;
    }
    md5_digest split;
    md5_final(split, context);
    harness::check(split == whole, "split feeding changed the digest");

    message_file->assign(message, length);
    harness::check(of_stream(platform::open_mode::binary, how) == whole, "digest_stream (binary) differs");
    const std::vector<std::uint8_t> text = harness::text_mode_model(message, length);
    harness::check(of_stream(platform::open_mode::text, how) == one_call(text.data(), text.size()),
                   "digest_stream (text) differs from the translated message");
    return 0;
}
