#include "front/front.h"

#include "checklist/checklist.h"
#include "front/generate.h"
#include "front/options.h"
#include "platform/input.h"
#include "platform/output.h"
#include "settings/settings.h"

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

} // namespace

void hashpin_main(int argc, char* argv[]) {
    // An empty argument vector (possible through execve) keeps the name "hashpin".
    if (argc > 0) program_name = argv[0];

    int check_mode = 0;
    for (;;) {
        const int option = scan_option(argc, argv, option_string);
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

    const int first_operand = option_state.option_index;
    const int operand_count = argc > first_operand ? argc - first_operand : 0;
    char** operands = argv + (argc > first_operand ? first_operand : argc);
    if (check_mode != 0) run_check_mode(operand_count, operands);
    if (operand_count == 0) platform::exit_program(generate_from_standard_input());
    platform::exit_program(generate_from_operands(operand_count, operands));
}
