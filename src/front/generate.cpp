/*
 * Turns standard input or a list of operands into digest output. Both paths print only after
 * digest_stream returns 0, so a failed read puts no digest on standard output. The exit status
 * goes back to hashpin_main, which ends the process with it.
 */
#include "front/generate.h"

#include "checklist/report.h"
#include "platform/input.h"
#include "platform/output.h"
#include "settings/settings.h"

// Writes no line end; the caller adds it.
void print_digest(const md5_digest& digest) { print_digest_to(platform::standard_output_printer{}, digest); }

int generate_from_standard_input() {
    md5_digest digest;
    if (digest_stream(platform::standard_input(), digest) != 0) {
        report_standard_input_error(platform::standard_error_printer{}, program_name);
        return 2;
    }
    print_digest(digest);
    platform::print("\n");
    return 0;
}

int generate_from_operands(int operand_count, char* operands[]) {
    const platform::standard_output_printer out;
    const platform::standard_error_printer err;
    const auto mode = binary_mode != 0 ? platform::open_mode::binary : platform::open_mode::text;
    const char marker = binary_mode != 0 ? '*' : ' ';
    // Only ever raised to 2, so a later success cannot hide an earlier failure.
    int status = 0;
    md5_digest digest;
    for (int n = 0; n < operand_count; ++n) {
        const char* name = operands[n];
        if (!list_can_hold(name)) {
            report_cannot_list(err, program_name, name);
            status = 2;
            continue;
        }
        const platform::input_file file(name, mode);
        if (!file) {
            platform::report_open_error(name);
            status = 2;
            continue;
        }
        // The digest is written even on a read error, so the status decides whether it is printed.
        if (digest_stream(file.get(), digest) != 0) {
            report_read_error(err, program_name, name);
            status = 2;
            continue;
        }
        print_file_line(out, digest, marker, name);
    }
    return status;
}
