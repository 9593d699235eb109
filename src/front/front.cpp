#include "front/front.h"

#include <cstring>

#include "checklist/checklist.h"
#include "front/options.h"
#include "platform/platform.h"

const char* program_name = nullptr;
int binary_mode = 0;
int verbose = 0;

void usage() {
    platform::print_error("usage: hashpin [-bv] [-c [file]] | [file...]\n");
    platform::print_error("Generates or checks MD5 Message Digests\n");
    platform::print_error("    -c  check message digests (default is generate)\n");
    platform::print_error("    -v  verbose, print file names when checking\n");
    platform::print_error("    -b  read files in binary mode\n");
    platform::print_error("The input for -c should be the list of message digests and file names\n");
    platform::print_error("that is printed on stdout by this program when it generates digests.\n");
    platform::exit_program(2);
}

void print_digest(const md5_digest& digest) {
    for (const std::uint8_t byte : digest) platform::print("%02x", static_cast<unsigned>(byte));
}

namespace {

// Check mode: the list is the one operand, or standard input when there is none.
[[noreturn]] void run_check_mode(int operand_count, char* operands[]) {
    if (operand_count > 1) usage();
    if (operand_count == 0) platform::exit_program(check_list(platform::standard_input(), nullptr));
    // The list stays open until the process ends.
    platform::input_stream* list = platform::open_input(operands[0], platform::open_mode::text);
    if (list == nullptr) {
        platform::report_open_error(operands[0]);
        platform::exit_program(2);
    }
    platform::exit_program(check_list(list, operands[0]));
}

[[noreturn]] void digest_standard_input() {
    md5_digest digest;
    if (digest_stream(platform::standard_input(), digest) != 0) {
        platform::print_error("%s: read error on stdin\n", program_name);
        platform::exit_program(2);
    }
    print_digest(digest);
    platform::print("\n");
    platform::exit_program(0);
}

[[noreturn]] void digest_operands(int operand_count, char* operands[]) {
    const auto mode = binary_mode != 0 ? platform::open_mode::binary : platform::open_mode::text;
    const char marker = binary_mode != 0 ? '*' : ' ';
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
    platform::exit_program(status);
}

} // namespace

void hashpin_main(int argc, char* argv[]) {
    // An empty argument vector (possible through execve) gets a name to report under.
    program_name = argc > 0 ? argv[0] : "hashpin";
    platform::set_program_name(program_name);

    int check_mode = 0;
    for (;;) {
        const int option = scan_option(argc, argv, "cbvp:h");
        if (option == -1) break;
        switch (option) {
        case 'b':
            binary_mode = 1;
            break;
        case 'c':
            check_mode = 1;
            break;
        case 'v':
            verbose = 1;
            break;
        default: // -h, -p and its argument, a plus argument, an illegal option
            usage();
        }
    }

    const int operand_count = argc > option_index ? argc - option_index : 0;
    char** operands = argv + (argc > option_index ? option_index : argc);
    if (check_mode != 0) run_check_mode(operand_count, operands);
    if (operand_count == 0) digest_standard_input();
    digest_operands(operand_count, operands);
}
