// The stream layer's reading, in text mode and in binary mode: the check of
// text_reader_check.h, on a memory file, with libFuzzer's inputs.

#include <cstdint>

#include "harness.h"
#include "text_reader_check.h"

namespace {

harness::memory_file* data_file = nullptr;
char* call_buffers = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    harness::quiet_program_stderr(argc, argv);
    data_file = new harness::memory_file;
    call_buffers = new char[text_reader::largest_call];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const text_reader::input in = text_reader::take_apart(data, size);
    data_file->assign(in.data, in.size);
    const auto open = [&in](platform::open_mode mode) {
        return data_file->open(mode, in.how.by_name, in.how.max_read, in.how.text_scan);
    };
    const text_reader::failure broken = text_reader::check(in, open, call_buffers);
    if (broken.what != nullptr) harness::fail(broken.what, broken.detail);
    return 0;
}
