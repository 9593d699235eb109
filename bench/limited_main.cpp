// hashpin for bench/compare, with the join's variant and the block loop
// limited as the environment asks (limits.h): the program's own code and
// entry point, linked with the build of the rooms that has the test hooks.
// A name that names no variant stops it with status 2 before anything runs.
#include <cstdio>

#include "front/front.h"
#include "limits.h"

int main(int argc, char* argv[]) {
    if (bench_limits::apply().bad_name) {
        std::fputs("hashpin_limited: HASHPIN_BENCH_JOIN or HASHPIN_BENCH_MD5 names no variant\n", stderr);
        return 2;
    }
    hashpin_main(argc, argv);
}
