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
// argument it is in, leave option_errors alone, and make exactly the calls
// that reading the command line by its grammar predicts: the same result and
// the same option_index, option_position, option_argument and option_char
// after each one.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "front/options.h"
#include "harness.h"

namespace {

// What "cbvp:h" says about a character found in an option group.
enum class option_kind { illegal, flag, with_argument };

option_kind kind_of(char c) {
    switch (c) {
    case 'c':
    case 'b':
    case 'v':
    case 'h':
        return option_kind::flag;
    case 'p':
        return option_kind::with_argument;
    default: // ':' included: it marks an argument in the string, it is no option
        return option_kind::illegal;
    }
}

// One call of the scanner as the command line's reader expects it: what it
// returns and the state it leaves.
struct expected_call {
    int result;
    int index;
    int position;
    const char* argument;
    int character;
};

// The whole command line read once, argument by argument, into the calls
// that scanning it takes. The options end at the first operand (an argument
// that is empty, is "-" or "+", or begins with neither '-' nor '+'), at "--"
// (which is used up), or when the arguments run out. "+text" hands over its
// text. "-xyz" is a group: each character is an option of its own, in order;
// an option that takes an argument takes the rest of the group, or, if it
// ends the group, the whole next argument, whatever that looks like.
std::vector<expected_call> read_command_line(int argc, char* const argv[]) {
    std::vector<expected_call> calls;
    const char* argument = nullptr; // option_argument as the calls leave it
    int character = 0;              // option_char likewise
    auto expect = [&](int result, int index, int position) {
        calls.push_back({result, index, position, argument, character});
    };

    int index = 1;
    while (index < argc) {
        const char* text = argv[index];
        const std::size_t length = std::strlen(text);
        if (length == 0 || (text[0] != '-' && text[0] != '+') || length == 1) {
            expect(-1, index, 1); // the first operand: left where it is
            return calls;
        }
        if (length == 2 && text[0] == '-' && text[1] == '-') {
            expect(-1, index + 1, 1); // "--": the operands begin after it
            return calls;
        }
        if (text[0] == '+') {
            argument = text + 1;
            expect('+', index + 1, 1);
            ++index;
            continue;
        }

        // A group: one call per character from the one after the '-', until
        // the group ends or an option takes an argument.
        int next = index + 1; // the argument that the scan goes on with
        for (std::size_t k = 1; k < length; ++k) {
            const char c = text[k];
            const bool last = k + 1 == length;
            // After a character that leaves the group unfinished the scan
            // stays in it, on the character that follows.
            const int index_after = last ? index + 1 : index;
            const int position_after = last ? 1 : static_cast<int>(k) + 1;
            // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): option_char is negative above 127
            character = static_cast<signed char>(c);
            const option_kind kind = kind_of(c);
            if (kind == option_kind::illegal) {
                expect(0, index_after, position_after);
            } else if (kind == option_kind::flag) {
                argument = nullptr;
                expect(static_cast<unsigned char>(c), index_after, position_after);
            } else if (!last) {
                argument = text + k + 1; // the rest of the group
                expect(static_cast<unsigned char>(c), index + 1, 1);
                break;
            } else if (index + 1 < argc) {
                argument = argv[index + 1]; // the whole next argument
                expect(static_cast<unsigned char>(c), index + 2, 1);
                next = index + 2;
                break;
            } else {
                expect(0, argc, 1); // the argument is missing
                next = argc;
                break;
            }
        }
        index = next;
    }
    expect(-1, index, 1); // no arguments left
    return calls;
}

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

    const std::vector<expected_call> expected = read_command_line(argc, argv.get());

    option_state = option_scanner{};
    option_state.option_errors = errors;
    const option_scanner& state = option_state;

    // Every call but the last takes at least one character or one argument.
    const std::size_t call_limit = count + static_cast<std::size_t>(argc) + 1;
    for (std::size_t calls = 1;; ++calls) {
        harness::check(calls <= call_limit, "the scan does not end", calls);
        const int result = scan_option(argc, argv.get(), option_string);

        harness::check(documented_result(result), "undocumented result", static_cast<std::size_t>(result & 0xFFFF));
        harness::check(state.option_index >= 1 && state.option_index <= argc, "option_index outside the vector",
                       static_cast<std::size_t>(state.option_index));
        harness::check(state.option_position >= 1, "option_position below 1",
                       static_cast<std::size_t>(state.option_position));
        if (state.option_position > 1) {
            // Inside an argument, on one of its characters: never at its end,
            // never past the last argument.
            harness::check(state.option_index < argc, "option_position inside an argument past the last",
                           static_cast<std::size_t>(state.option_position));
            harness::check(static_cast<std::size_t>(state.option_position) <
                               std::strlen(argv[static_cast<std::size_t>(state.option_index)]),
                           "option_position off its argument", static_cast<std::size_t>(state.option_position));
        }
        harness::check(state.option_errors == errors, "option_errors changed");

        harness::check(calls <= expected.size(), "more calls than the command line takes", calls);
        const expected_call& call = expected[calls - 1];
        harness::check(result == call.result, "result differs from the reading of the command line", calls);
        harness::check(state.option_index == call.index, "option_index differs from the reading of the command line",
                       calls);
        harness::check(state.option_position == call.position,
                       "option_position differs from the reading of the command line", calls);
        harness::check(state.option_argument == call.argument,
                       "option_argument differs from the reading of the command line", calls);
        harness::check(state.option_char == call.character, "option_char differs from the reading of the command line",
                       calls);
        if (result == -1) break;
    }
    return 0;
}
