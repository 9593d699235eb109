// hashpin-tree: the digest list of whole folder trees, written or checked by
// many hashpins at once, here or on other hosts, giving the bytes and the
// status that one hashpin run gives, or saying what failed.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "front/options.h"
#include "platform/output.h"
#include "settings/settings.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/session.h"
#include "tree/system.h"

#if !defined(HASHPIN_VERSION)
#error "HASHPIN_VERSION: the version that the build gives"
#endif

namespace {

using tree::bytes;
using tree::say;

constexpr std::size_t most_parts = 1000;

// What the run holds for as long as it runs, at file scope, so that nothing
// of it is left for a leak check when finish() ends the process early.
tree::growing<char*> args;
bytes hashpin;
bytes remote;
bytes parallel;

// -S, the parts on other hosts over ssh through GNU parallel, is not offered
// on Windows, which has neither: its usage text leaves it out.
#if defined(_WIN32)
constexpr bool parts_over_ssh = false;
#define HASHPIN_TREE_SSH ""
#else
constexpr bool parts_over_ssh = true;
#define HASHPIN_TREE_SSH " [-S LOGINS]"
#endif

// The usage text, through any of the two printers.
template <typename Out>
void print_usage(const Out& out) {
    out.print("usage: hashpin-tree [-b] [-j N]" HASHPIN_TREE_SSH " DIR...\n");
    out.print("       hashpin-tree -c [-bv] [-j N]" HASHPIN_TREE_SSH " [LIST]\n");
    out.print("       hashpin-tree -a [-bv] [-j N]" HASHPIN_TREE_SSH " LIST DIR...\n");
    out.print("       hashpin-tree -u [-b] [-j N]" HASHPIN_TREE_SSH " LIST DIR...\n");
    out.print("       hashpin-tree -d OLD NEW\n");
    out.print("Writes, checks, audits or updates the MD5 digest lists of whole folder trees,\n");
    out.print("with many hashpins at once, or compares two lists\n");
    out.print("    -c  check the list (default is to write the list of the folders' files)\n");
    out.print("    -a  audit: check the list, then name the files under the folders it lacks\n");
    out.print("    -u  update the list in place, reading only the files that may have changed\n");
    out.print("    -d  compare two lists: what was added, removed, changed or moved\n");
    out.print("    -b  read files in binary mode\n");
    out.print("    -v  verbose, print file names when checking\n");
    out.print("    -j  the number of parts, 1 to 1000 (default: one for each processor)\n");
    if (parts_over_ssh) {
        out.print("    -S  run the parts on these hosts over ssh, through GNU parallel\n");
        out.print("        (its --sshlogin list, such as 8/alpha,8/beta)\n");
    }
    out.print("A list is the one that hashpin writes for every regular file under the\n");
    out.print("folders, named as find names them and sorted bytewise; --help, --version.\n");
}

[[noreturn]] void usage() {
    print_usage(platform::standard_error_printer{});
    tree::finish(2);
}

// -j's number: 1 to 1000.
std::size_t parts_from(const char* text) {
    std::size_t value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9' && value <= most_parts; ++c) value = value * 10 + static_cast<std::size_t>(*c - '0');
    if (*c != '\0' || c == text || value < 1 || value > most_parts) {
        say("-j wants a number of parts from 1 to %zu, not '%s'", most_parts, text);
        usage();
    }
    return value;
}

// The hashpin that runs here: $HASHPIN, else the one beside this program,
// else hashpin on PATH.
void find_hashpin(const char* argv0, bytes& path) {
    if (const char* named = tree::sys::environment("HASHPIN")) {
        if (!tree::sys::find_program(named, path)) {
            say("HASHPIN names %s, which is not a program that can be run here", named);
            tree::finish(2);
        }
        return;
    }
    bytes folder;
    if (tree::sys::own_folder(argv0, folder)) {
        path.clear();
        path.add(folder.view());
        if (!folder.view().ends_with(tree::sys::separator)) path.add(tree::sys::separator);
        path.add(tree::sys::hashpin_file_name());
        if (tree::sys::is_program(path.c_str())) return;
    }
    if (!tree::sys::find_program(tree::sys::hashpin_file_name(), path)) {
        say("no hashpin to run: put it beside hashpin-tree or on PATH, or name it in HASHPIN");
        tree::finish(2);
    }
}

// The whole run but its end, which comes after everything it holds is
// given back (finish() ends the process where it is called).
int run(int argc, char* argv[]) {

    // The scanner's messages begin with element 0 of what it is given.
    args.append(argv, static_cast<std::size_t>(argc));
    args.push(nullptr);
    static char name[] = "hashpin-tree";
    if (argc > 0) args[0] = name;

    tree::settings how;
    // The mode: 0 to write a list, or the option that chose another.
    int mode = 0;
    bool verbose = false;
    bool parts_given = false;
    for (;;) {
        const int option = scan_option(argc, args.data(), "abcduvj:S:");
        if (option == -1) break;
        switch (option) {
        case 'a':
        case 'c':
        case 'd':
        case 'u':
            if (mode != 0 && mode != option) usage();
            mode = option;
            break;
        case 'b':
            how.binary = true;
            break;
        case 'v':
            verbose = true;
            break;
        case 'j':
            how.parts = parts_from(option_state.option_argument);
            parts_given = true;
            break;
        case 'S':
            if (!parts_over_ssh) {
                say("-S is not offered on Windows: the parts run on this computer");
                usage();
            }
            how.logins = option_state.option_argument;
            if (*how.logins == '\0') usage();
            break;
        default:
            usage();
        }
    }
    how.verbose = verbose;
    const int first = option_state.option_index < argc ? option_state.option_index : argc;
    const int operands = argc - first;
    switch (mode) {
    case 'c':
        if (operands > 1) usage();
        break;
    case 'a':
        if (operands < 2) usage();
        break;
    case 'u':
        if (operands < 2 || verbose) usage();
        break;
    case 'd':
        // Two lists, and nothing to read or share out.
        if (operands != 2 || verbose || how.binary || parts_given || how.logins != nullptr) usage();
        return tree::compare_lists(argv[first], argv[first + 1]);
    default:
        if (operands < 1) usage();
    }

    if (!parts_given) {
        std::size_t hosts = 1;
        if (how.logins != nullptr) {
            for (const char* c = how.logins; *c != '\0'; ++c) hosts += *c == ',' ? 1U : 0U;
        }
        how.parts = tree::sys::processor_count() * hosts;
        if (how.parts > most_parts) how.parts = most_parts;
    }

    if (how.logins != nullptr) {
        // Each host runs $HASHPIN too when it is set, else its own hashpin on its PATH.
        const char* named = tree::sys::environment("HASHPIN");
        how.remote_name = named != nullptr ? named : "hashpin";
        if (named == nullptr) {
            remote.add("hashpin");
        } else {
            remote.add('\'');
            for (const char* c = named; *c != '\0'; ++c) {
                if (*c == '\'') {
                    remote.add("'\\''");
                } else {
                    remote.add(*c);
                }
            }
            remote.add('\'');
        }
        how.remote = remote.c_str();
        if (!tree::sys::find_program("parallel", parallel)) {
            say("-S needs GNU parallel (Debian package parallel), which is not on PATH");
            tree::finish(2);
        }
        how.parallel = parallel.c_str();
    } else {
        find_hashpin(argc > 0 ? argv[0] : nullptr, hashpin);
        how.hashpin = hashpin.c_str();
    }

    switch (mode) {
    case 'c':
        return tree::check_list_in_parts(how, operands == 1 ? argv[first] : nullptr);
    case 'a':
        return tree::audit_list(how, argv[first], operands - 1, argv + first + 1);
    case 'u':
        return tree::update_list(how, argv[first], operands - 1, argv + first + 1);
    default:
        return tree::write_list_of_tree(how, operands, argv + first);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    tree::sys::catch_interruptions();
    tree::sys::note_arguments(argc, argv);
    // platform's own messages (a failed write of --help) begin with this name.
    program_name = tree::own_name;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_usage(platform::standard_output_printer{});
        platform::exit_program(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        platform::print("hashpin-tree %s\n", HASHPIN_VERSION);
        platform::exit_program(0);
    }
    tree::finish(run(argc, argv));
}
