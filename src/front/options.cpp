#include <cstring>

#include "front/options.h"
#include "platform/output.h"

int option_index = 1;
int option_position = 1;
const char* option_argument = nullptr;
int option_char = 0;
int option_errors = 1;

namespace {

// Moves past the character just taken; past the argument when it was its last.
void advance(const char* argument) {
    ++option_position;
    if (argument[option_position] == '\0') {
        ++option_index;
        option_position = 1;
    }
}

} // namespace

int scan_option(int argc, char* const argv[], const char* options) {
    const char* argument = argv[option_index < argc ? option_index : 0];
    if (option_position == 1) {
        if (option_index >= argc) return -1;
        if ((argument[0] != '-' && argument[0] != '+') || argument[1] == '\0') return -1;
        if (std::strcmp(argument, "--") == 0) {
            ++option_index;
            return -1;
        }
        if (argument[0] == '+') {
            option_argument = argument + 1;
            ++option_index;
            return '+';
        }
    }

    // option_char is the character as a signed char widened to int.
    const char c = argument[option_position];
    // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): negative above 127 on purpose
    option_char = static_cast<signed char>(c);
    const char* entry = c == ':' ? nullptr : std::strchr(options, c);
    if (entry == nullptr) {
        if (option_errors != 0) platform::print_error("%s%s%c\n", argv[0], ": illegal option -- ", c);
        advance(argument);
        return 0;
    }
    if (entry[1] == ':') {
        if (argument[option_position + 1] != '\0') {
            option_argument = argument + option_position + 1;
            ++option_index;
        } else if (++option_index < argc) {
            option_argument = argv[option_index];
            ++option_index;
        } else {
            if (option_errors != 0) platform::print_error("%s%s%c\n", argv[0], ": option requires an argument -- ", c);
            option_position = 1;
            return 0;
        }
        option_position = 1;
        return static_cast<unsigned char>(c);
    }
    advance(argument);
    option_argument = nullptr;
    return static_cast<unsigned char>(c);
}
