// The option scanner on arbitrary argument vectors.
//
// Input: the low bit of the first byte sets option_errors; the rest is the
// arguments after element 0, each ended by a NUL byte (a last argument may
// end with the input instead). So empty arguments, "-", "--", "+" and bytes
// above 127 all occur.
//
// scan_option is called with "cbvp:h" until it returns -1. It must get there
// in fewer calls than there are characters and arguments, return only -1, 0,
// '+' or an option character, keep option_position on a character of the
// argument it is in, and agree call by call with a plain model of the scanner.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "front/options.h"
#include "harness.h"

namespace {

constexpr const char* option_string = "cbvp:h";

// The scanner as documented, one step after the other.
struct scanner_model {
    int index = 1;
    int position = 1;
    const char* argument = nullptr;
    int character = 0;

    int scan(int argc, char* const argv[]) {
        if (position == 1) {
            if (index >= argc) return -1;
            const char* a = argv[index];
            if ((a[0] != '-' && a[0] != '+') || a[1] == '\0') return -1;
            if (a[0] == '-' && a[1] == '-' && a[2] == '\0') {
                ++index;
                return -1;
            }
            if (a[0] == '+') {
                argument = a + 1;
                ++index;
                return '+';
            }
        }
        const char* a = argv[index];
        const char c = a[position];
        character = static_cast<signed char>(c);
        const char* entry = nullptr;
        if (c != ':') {
            for (const char* o = option_string; *o != '\0'; ++o) {
                if (*o == c) {
                    entry = o;
                    break;
                }
            }
        }
        if (entry == nullptr) {
            step_past(a);
            return 0;
        }
        if (entry[1] == ':') {
            if (a[position + 1] != '\0') {
                argument = a + position + 1;
                ++index;
            } else if (++index < argc) {
                argument = argv[index];
                ++index;
            } else {
                position = 1;
                return 0;
            }
            position = 1;
            return static_cast<unsigned char>(c);
        }
        step_past(a);
        argument = nullptr;
        return static_cast<unsigned char>(c);
    }

    void step_past(const char* a) {
        ++position;
        if (a[position] == '\0') {
            ++index;
            position = 1;
        }
    }
};

bool documented_result(int result) {
    switch (result) {
    case -1:
    case 0:
    case '+':
    case 'c':
    case 'b':
    case 'v':
    case 'p':
    case 'h':
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    harness::quiet_program_stderr(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness::reader input(data, size);
    const int errors = input.byte() & 1;
    const auto* bytes = reinterpret_cast<const char*>(input.rest());
    const std::size_t count = input.rest_size();

    // Each argument in an allocation of its own size, so that reading past
    // its NUL shows.
    std::vector<std::unique_ptr<char[]>> storage;
    auto add = [&storage](const char* text, std::size_t length) {
        storage.emplace_back(new char[length + 1]);
        std::memcpy(storage.back().get(), text, length);
        storage.back()[length] = '\0';
    };
    add("hashpin", 7);
    std::size_t start = 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (bytes[n] == '\0') {
            add(bytes + start, n - start);
            start = n + 1;
        }
    }
    if (start < count) add(bytes + start, count - start);

    const int argc = static_cast<int>(storage.size());
    std::unique_ptr<char*[]> argv(new char*[storage.size() + 1]);
    for (std::size_t n = 0; n < storage.size(); ++n) argv[n] = storage[n].get();
    argv[storage.size()] = nullptr;

    option_index = 1;
    option_position = 1;
    option_argument = nullptr;
    option_char = 0;
    option_errors = errors;
    scanner_model model;

    // Every call but the last takes at least one character or one argument.
    const std::size_t call_limit = count + static_cast<std::size_t>(argc) + 1;
    for (std::size_t calls = 1;; ++calls) {
        harness::check(calls <= call_limit, "the scan does not end", calls);
        const int result = scan_option(argc, argv.get(), option_string);
        const int expected = model.scan(argc, argv.get());

        harness::check(documented_result(result), "undocumented result", static_cast<std::size_t>(result & 0xFFFF));
        harness::check(option_index >= 1 && option_index <= argc, "option_index outside the vector",
                       static_cast<std::size_t>(option_index));
        harness::check(option_position >= 1, "option_position below 1", static_cast<std::size_t>(option_position));
        if (option_index < argc && option_position > 1) {
            harness::check(static_cast<std::size_t>(option_position) <
                               std::strlen(argv[static_cast<std::size_t>(option_index)]),
                           "option_position off its argument", static_cast<std::size_t>(option_position));
        }
        harness::check(option_errors == errors, "option_errors changed");

        harness::check(result == expected, "result differs from the model", calls);
        harness::check(option_index == model.index, "option_index differs from the model", calls);
        harness::check(option_position == model.position, "option_position differs from the model", calls);
        harness::check(option_argument == model.argument, "option_argument differs from the model", calls);
        harness::check(option_char == model.character, "option_char differs from the model", calls);
        if (result == -1) break;
    }
    return 0;
}
