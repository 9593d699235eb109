// The option scanner: result and state after every call, and its messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "front/options.h"

namespace {

// Drives scan_option through a table of argument lists and compares the return value and the
// shared option_state after each listed call. A row's arguments are copied into an argv-style
// array, reset_scanner puts the global state back to its start, and scan makes the calls. The
// state carries over from call to call, so the reset has to come before each scan. One test checks
// results with messages on but discarded; the other checks the message text, then silence, then
// the results again with messages off.
struct call {
    int result;
    int index;
    int position;
    const char* argument; // expected option_argument; null for none
    int option_char;
};

struct scan_case {
    const char* name;
    std::vector<std::string> args; // after the program name
    // Exactly this many calls are made, so a row may stop before the scanner returns -1.
    std::vector<call> calls;
    const char* messages; // standard error while option_errors is set
};

const char* const none = nullptr;

// In these rows -1 means no more options, 0 an error with the offending character in option_char,
// and '+' an argument that starts with a plus. The index names the next argument to look at and
// the position the next character in it, 1 being the one after the dash: "-bv" gives 1, 2 after b
// and 2, 1 after v. A final -1 leaves the last argument and character in place. The -23 is byte
// 0xE9 as a signed char, 233 - 256. The rows depend on option_string: p takes an argument, b and v
// don't, and x is not an option.
const std::vector<scan_case> cases = {
    {"no arguments", {}, {{-1, 1, 1, none, 0}}, ""},
    {"dash alone is an operand", {"-", "-b"}, {{-1, 1, 1, none, 0}}, ""},
    {"plus alone is an operand", {"+"}, {{-1, 1, 1, none, 0}}, ""},
    {"empty argument is an operand", {""}, {{-1, 1, 1, none, 0}}, ""},
    {"double dash is consumed", {"--"}, {{-1, 2, 1, none, 0}}, ""},
    {"double dash makes -b an operand", {"--", "-b"}, {{-1, 2, 1, none, 0}}, ""},
    {"--x is two illegal options",
     {"--x"},
     {{0, 1, 2, none, '-'}, {0, 2, 1, none, 'x'}, {-1, 2, 1, none, 'x'}},
     "hashpin: illegal option -- -\r\nhashpin: illegal option -- x\r\n"},
    {"grouped options", {"-bv", "file"}, {{'b', 1, 2, none, 'b'}, {'v', 2, 1, none, 'v'}, {-1, 2, 1, none, 'v'}}, ""},
    {"repeated options", {"-b", "-bb"}, {{'b', 2, 1, none, 'b'}, {'b', 2, 2, none, 'b'}, {'b', 3, 1, none, 'b'}}, ""},
    {"attached option argument", {"-pX"}, {{'p', 2, 1, "X", 'p'}, {-1, 2, 1, "X", 'p'}}, ""},
    {"separate option argument", {"-p", "X", "op"}, {{'p', 3, 1, "X", 'p'}, {-1, 3, 1, "X", 'p'}}, ""},
    {"option argument that looks like an option", {"-p", "-b"}, {{'p', 3, 1, "-b", 'p'}, {-1, 3, 1, "-b", 'p'}}, ""},
    {"empty option argument", {"-p", ""}, {{'p', 3, 1, "", 'p'}}, ""},
    {"missing option argument",
     {"-p"},
     {{0, 2, 1, none, 'p'}, {-1, 2, 1, none, 'p'}},
     "hashpin: option requires an argument -- p\r\n"},
    {"missing option argument after a group",
     {"-bp"},
     {{'b', 1, 2, none, 'b'}, {0, 2, 1, none, 'p'}},
     "hashpin: option requires an argument -- p\r\n"},
    {"a colon is never an option", {"-:"}, {{0, 2, 1, none, ':'}}, "hashpin: illegal option -- :\r\n"},
    {"plus argument", {"+abc", "op"}, {{'+', 2, 1, "abc", 0}, {-1, 2, 1, "abc", 0}}, ""},
    {"double plus", {"++"}, {{'+', 2, 1, "+", 0}}, ""},
    {"operand ends the options", {"op", "-b"}, {{-1, 1, 1, none, 0}}, ""},
    {"illegal option inside a group",
     {"-xb"},
     {{0, 1, 2, none, 'x'}, {'b', 2, 1, none, 'b'}},
     "hashpin: illegal option -- x\r\n"},
    {"plus inside a group is illegal",
     {"-b+"},
     {{'b', 1, 2, none, 'b'}, {0, 2, 1, none, '+'}},
     "hashpin: illegal option -- +\r\n"},
    {"byte above 127", {"-\xe9"}, {{0, 2, 1, none, -23}}, "hashpin: illegal option -- \xe9\r\n"},
    {"an error keeps the last option argument",
     {"-pX", "-x", "-b"},
     {{'p', 2, 1, "X", 'p'}, {0, 3, 1, "X", 'x'}, {'b', 4, 1, none, 'b'}},
     "hashpin: illegal option -- x\r\n"},
};

// The pointers lead into the caller's strings, so args must outlive the result and stay unchanged
// while it is in use. The closing null matches what main receives in argv[argc].
std::vector<char*> argument_vector(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("hashpin"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Replaces the whole state, not just the index, because option_argument may still point into the
// strings of an earlier scan that are gone by now.
void reset_scanner(int errors) {
    option_state = option_scanner{};
    option_state.option_errors = errors;
}

// Expects a freshly reset scanner. With check off only the calls are made, for their messages.
void scan(const scan_case& c, bool check) {
    auto args = c.args;
    auto argv = argument_vector(args);
    // The closing null doesn't count: "-bv" and "file" make an array of 4 pointers and an argc of
    // 3.
    const int argc = static_cast<int>(argv.size()) - 1;
    for (std::size_t n = 0; n < c.calls.size(); ++n) {
        const call& want = c.calls[n];
        const int result = scan_option(argc, argv.data(), option_string);
        if (!check) continue;
        SCOPED_TRACE("call " + std::to_string(n + 1));
        EXPECT_EQ(result, want.result);
        EXPECT_EQ(option_state.option_index, want.index);
        EXPECT_EQ(option_state.option_position, want.position);
        if (want.argument == nullptr) {
            EXPECT_EQ(option_state.option_argument, nullptr);
        } else {
            // An assertion rather than an expectation, since it leaves the function before the
            // null pointer is compared as a string.
            ASSERT_NE(option_state.option_argument, nullptr);
            EXPECT_STREQ(option_state.option_argument, want.argument);
            // It points into the argument vector; nothing is copied.
            bool inside = false;
            for (const auto& arg : args) {
                const char* a = arg.c_str();
                // The upper bound includes the terminating NUL, because an empty option argument,
                // as in the row "-p" followed by "", points right at it.
                inside =
                    inside || (option_state.option_argument >= a && option_state.option_argument <= a + std::strlen(a));
            }
            EXPECT_TRUE(inside);
        }
        EXPECT_EQ(option_state.option_char, want.option_char);
    }
}

TEST(scan_option, results_and_state_after_each_call) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scan runs in the test process, so its failures are recorded; only the messages it
        // prints are thrown away.
        quietly([&] {
            reset_scanner(1);
            scan(c, true);
        });
    }
}

TEST(scan_option, messages_only_while_errors_are_on) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset belongs inside the body together with the scan: where stderr_of forks, both
        // then work on the child's own copy of option_state, and where it doesn't, the state left
        // by the previous scan is cleared.
        EXPECT_EQ(stderr_of([&] {
                      reset_scanner(1);
                      scan(c, false);
                  }),
                  c.messages);
        EXPECT_EQ(stderr_of([&] {
                      reset_scanner(0);
                      scan(c, false);
                  }),
                  "");
        // Silence changes neither results nor state.
        reset_scanner(0);
        // Checked directly in the test process, with no capture, as there should be no messages.
        scan(c, true);
    }
}

} // namespace
