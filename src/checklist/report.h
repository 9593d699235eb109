// The check run's report: what it writes for each entry of a list, for the
// lines it cannot take, and at the end, with the exit status that follows.
// Every text goes through an Out, anything with a printf-like
// print(format, ...): standard error for the check run, and for a program
// that rebuilds one run's report from the reports of several runs, the same
// texts through the same functions, byte for byte.
#pragma once

#include <cstring>

// What became of one entry of a list.
enum class check_outcome {
    matched,     // read to its end, the digest as listed
    failed,      // read to its end, another digest
    cannot_open, // not opened
    read_error,  // opened, but a read failed before the end
};

// The state of one report: its settings, the verbose name column, and the counts.
struct check_report {
    const char* program; // the name that begins the run's own messages
    bool verbose;        // -v: a line for every entry and a summary
    int name_width = 14; // only ever grows, over the names met so far
    int checked_count = 0;
    int failed_count = 0;
    int error_status = 0; // 2 once an entry could not be opened or read, or checked at all
};

// The read-error texts, which generate mode shares.
template <typename Out>
void report_read_error(const Out& out, const char* program, const char* name) {
    out.print("%s: error reading %s\n", program, name);
}
template <typename Out>
void report_standard_input_error(const Out& out, const char* program) {
    out.print("%s: read error on stdin\n", program);
}

// A line whose mode marker is neither a space nor '*': the whole line as it
// was read follows, its own line feed included.
template <typename Out>
void report_unrecognized_line(const Out& out, const char* program, const char* line) {
    out.print("%s: unrecognized line: %s", program, line);
}

// An entry whose name is too long to be checked.
template <typename Out>
void report_name_too_long(const Out& out, const char* program, const char* entry) {
    out.print("%s: can't check %s: name too long\n", program, entry);
}

// Before an entry's file is opened: in verbose mode, its name padded to the
// column, which this name may widen, so that what follows stays on its line.
template <typename Out>
void report_entry(const Out& out, check_report& report, const char* name) {
    if (!report.verbose) return;
    const int length = static_cast<int>(std::strlen(name));
    if (length > report.name_width) report.name_width = length;
    out.print("%-*s ", report.name_width, name);
}

// What became of the entry, counted.
template <typename Out>
void report_outcome(const Out& out, check_report& report, const char* name, check_outcome outcome) {
    switch (outcome) {
    case check_outcome::cannot_open:
        out.print("%s: can't open %s\n", report.program, name);
        report.error_status = 2;
        return; // not counted as checked
    case check_outcome::read_error:
        report_read_error(out, report.program, name);
        report.error_status = 2;
        return;
    case check_outcome::failed:
        if (report.verbose) {
            out.print("FAILED\n");
        } else {
            out.print("%s: MD5 check failed for '%s'\n", report.program, name);
        }
        ++report.failed_count;
        break;
    case check_outcome::matched:
        if (report.verbose) out.print("OK\n");
        break;
    }
    ++report.checked_count;
}

// At the end of the list: a list that could not be read to its end (its
// operand, or null for standard input), the summary, and the exit status:
// 0 all matched, 1 a mismatch, 2 something could not be read, 3 nothing checked.
template <typename Out>
int finish_report(const Out& out, check_report& report, bool list_failed, const char* list_name) {
    // A list that could not be read to its end was not checked in full.
    if (list_failed) {
        if (list_name != nullptr) {
            report_read_error(out, report.program, list_name);
        } else {
            report_standard_input_error(out, report.program);
        }
        report.error_status = 2;
    }
    if (report.verbose && report.failed_count != 0) {
        out.print("%s: %d of %d file(s) failed MD5 check\n", report.program, report.failed_count, report.checked_count);
    }
    if (report.checked_count == 0) {
        out.print("%s: no files checked\n", report.program);
        return 3;
    }
    if (report.error_status != 0) return 2;
    return report.failed_count != 0 ? 1 : 0;
}
