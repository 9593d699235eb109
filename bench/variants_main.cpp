// Which variant of the join and which block loop of the engine hashpin
// chooses on this processor (or, with the environment of limits.h, the
// limited program), asked of the program's own choice: one line each.
#include <cstdio>

#include "limits.h"

int main() {
    const bench_limits::choice made = bench_limits::apply();
    if (made.bad_name) {
        std::fputs("hashpin_variants: HASHPIN_BENCH_JOIN or HASHPIN_BENCH_MD5 names no variant\n", stderr);
        return 2;
    }
    std::printf("join: %s\nmd5: %s\n", bench_limits::join_names[static_cast<unsigned>(made.join)],
                bench_limits::md5_names[static_cast<unsigned>(made.md5)]);
    return 0;
}
