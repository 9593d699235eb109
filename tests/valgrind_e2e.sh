#!/usr/bin/env bash
# Runs the end-to-end tests with every hashpin process under valgrind's
# memcheck. Give it a build directory without sanitizers:
#
#   tests/valgrind_e2e.sh build [more GoogleTest options]
#
# Every run writes its valgrind report to descriptor 9, a log that this script
# opens, so that the program's standard error stays as the tests expect it
# (a log file of valgrind's own could take the place of a descriptor that a
# test closes). A memcheck error makes that run exit with status 1, which the
# test sees; since status 1 is also what a mismatch gives, the log is read
# afterwards as well: with -q a clean run writes nothing there.
set -euo pipefail

build=${1:?usage: tests/valgrind_e2e.sh BUILD_DIR [gtest options]}
shift
command -v valgrind >/dev/null || { echo "valgrind_e2e: valgrind is not installed" >&2; exit 2; }

log=$(mktemp)
outputs=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$outputs"' EXIT
export HASHPIN_WRAPPER="valgrind -q --error-exitcode=1 --leak-check=full --log-fd=9"

# Left out: an argv0 with a directory in it, which no wrapper can pass on;
# the file beyond 4 GiB, which would take hours under valgrind; and
# hashpin-tree's tests (writing, checking, its faults, audits, updates and
# comparisons), whose hashpin runs are the ones the other tests make: here
# hashpin is the program under the microscope.
filter='-generate.program_name_is_argv0_as_given:large_file.*:tree.*:tree_faults.*:random_changes.*:changes.*'
# The tests are shared among as many runs at once as there are processors
# (GoogleTest's shards): each run waits on valgrind most of its time.
shards=$(nproc)
pids=()
for ((shard = 0; shard < shards; ++shard)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$build/tests/e2e_tests" --gtest_filter="$filter" "$@" \
        9>>"$log" > "$outputs/$shard" 2>&1 &
    pids+=($!)
done
status=0
for ((shard = 0; shard < shards; ++shard)); do
    wait "${pids[shard]}" || status=$?
    cat "$outputs/$shard"
done

if [ -s "$log" ]; then
    echo "valgrind_e2e: memcheck reported:" >&2
    cat "$log" >&2
    status=1
fi
exit "$status"
