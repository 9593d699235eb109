/*
 * Walks argv one option character per call, keeping its place in the shared option_state. "-cb"
 * takes two calls: the first leaves option_position at 2, the second reaches the end and moves
 * option_index on. Position 1 marks a fresh argument, the one point where the end of the options
 * is tested.
 */
#include <cstring>

#include "front/options.h"
#include "platform/output.h"

option_scanner option_state;

namespace {

// Moves past the character just taken; past the argument when it was its last.
void advance(option_scanner& s, const char* argument) {
    ++s.option_position;
    if (argument[s.option_position] == '\0') {
        ++s.option_index;
        s.option_position = 1;
    }
}

} // namespace

int scan_option(int argc, char* const argv[], const char* options) {
    option_scanner& s = option_state;
    const char* argument = argv[s.option_index < argc ? s.option_index : 0];
    if (s.option_position == 1) {
        if (s.option_index >= argc) return -1;
        // A lone "-" or "+" is an operand, so the index stays on it.
        if ((argument[0] != '-' && argument[0] != '+') || argument[1] == '\0') return -1;
        if (std::strcmp(argument, "--") == 0) {
            ++s.option_index;
            return -1;
        }
        if (argument[0] == '+') {
            s.option_argument = argument + 1;
            ++s.option_index;
            return '+';
        }
    }

    // option_char is the character as a signed char widened to int.
    const char c = argument[s.option_position];
    // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): negative above 127 on purpose
    s.option_char = static_cast<signed char>(c);
    // A colon in options marks the letter before it as taking an argument, so it never matches as
    // an option.
    const char* entry = c == ':' ? nullptr : std::strchr(options, c);
    if (entry == nullptr) {
        if (s.option_errors != 0) platform::print_error("%s%s%c\n", argv[0], ": illegal option -- ", c);
        advance(s, argument);
        return 0;
    }
    if (entry[1] == ':') {
        // "-pabc" gives "abc"; "-p" alone takes the whole next argument.
        if (argument[s.option_position + 1] != '\0') {
            s.option_argument = argument + s.option_position + 1;
            ++s.option_index;
        } else if (++s.option_index < argc) {
            s.option_argument = argv[s.option_index];
            ++s.option_index;
        } else {
            if (s.option_errors != 0)
                platform::print_error("%s%s%c\n", argv[0], ": option requires an argument -- ", c);
            // After "-cp" the position is 2; without this reset the next call would skip the argc
            // test and scan argv[0].
            s.option_position = 1;
            return 0;
        }
        s.option_position = 1;
        return static_cast<unsigned char>(c);
    }
    advance(s, argument);
    s.option_argument = nullptr;
    return static_cast<unsigned char>(c);
}
