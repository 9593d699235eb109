/*
 * Prints digests of standard input or of named files, reading through platform streams and
 * settling each result before writing any of it. A failing operand therefore leaves no partial
 * line on standard output. Both paths share print_digest and differ in what follows the digits.
 */
#include "front/generate.h"

#include <cstring>

#include "platform/input.h"
#include "platform/output.h"
#include "settings/settings.h"

void print_digest(const md5_digest& digest) {
    // The zero-padded width keeps two digits per byte: 0x0a prints as "0a", not "a".
    for (const std::uint8_t byte : digest) platform::print("%02x", static_cast<unsigned>(byte));
}

int generate_from_standard_input() {
    md5_digest digest;
    if (digest_stream(platform::standard_input(), digest) != 0) {
        platform::print_error("%s: read error on stdin\n", program_name);
        return 2;
    }
    print_digest(digest);
    platform::print("\n");
    return 0;
}

int generate_from_operands(int operand_count, char* operands[]) {
    const auto mode = binary_mode != 0 ? platform::open_mode::binary : platform::open_mode::text;
    const char marker = binary_mode != 0 ? '*' : ' ';
    // Once set to 2 it stays, even if later operands succeed.
    int status = 0;
    md5_digest digest;
    for (int n = 0; n < operand_count; ++n) {
        const char* name = operands[n];
        // A line feed would split the name's line in two, and a Ctrl-Z would
        // end the list there when it is read back, leaving every later line unchecked.
        if (std::strpbrk(name, "\n\x1a") != nullptr) {
            platform::print_error("%s: can't list %s: name holds a line feed or Ctrl-Z\n", program_name, name);
            status = 2;
            continue;
        }
        // The destructor closes the stream at the end of each pass, continue included, so its slot
        // is free for the next operand.
        const platform::input_file file(name, mode);
        if (!file) {
            platform::report_open_error(name);
            status = 2;
            continue;
        }
        if (digest_stream(file.get(), digest) != 0) {
            platform::print_error("%s: error reading %s\n", program_name, name);
            status = 2;
            continue;
        }
        print_digest(digest);
        platform::print(" %c%s\n", marker, name);
    }
    return status;
}
