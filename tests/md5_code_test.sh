#!/usr/bin/env bash
# The engine's block loops as compiled: the copy for BMI1 takes G's select
# with ANDN, one operation shorter on the chain of each step of round 2, and
# the plain copy, which every x86-64 runs, holds no BMI1 instruction; neither
# loads the chaining words from the context again at the start of a block,
# just after the block before stored them there (a store-to-load round trip
# on the chain): they go from block to block in registers.
# These are the compiler's choices from the same source, so a new compiler or
# flag could lose them without a test failing otherwise.
#
#   tests/md5_code_test.sh OBJDUMP PROGRAM
#
# Exit status 77 (skipped, with the reason) where the program has no BMI1
# copy: a build for another processor. OBJDUMP may be GNU's or LLVM's, which
# writes the operand size into some mnemonics (andnl, roll).
set -euo pipefail
objdump=$1
program=$2

listing=$("$objdump" -d --no-show-raw-insn -C "$program")
# The instructions of the function whose name holds $1, one mnemonic a line.
body() {
    awk -v name="$1" '
        /^[0-9a-f]+ <.*>:$/ { inside = index($0, name) > 0; next }
        inside && /^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); split($0, f, /[ \t]+/); print f[1] }
    ' <<<"$listing"
}
bmi=$(body md5_blocks_bmi1)
plain=$(body md5_blocks_plain)
if [[ -z $bmi ]]; then
    [[ -n $plain ]] || { echo "no block loop (md5_blocks_plain) in $program: has it been renamed?" >&2; exit 1; }
    echo "skipped: $program has no BMI1 copy of the block loop (not an x86 build)"
    exit 77
fi

fail=0
# Each copy is one loop of 64 steps, each with its rotation.
for copy in bmi plain; do
    rotations=$(grep -cE '^(rol|ror)l?$' <<<"${!copy}" || true)
    if ((rotations != 64)); then
        echo "the $copy block loop has $rotations rotations, not the 64 of one block's steps" >&2
        fail=1
    fi
done
# Round 2's ANDNs: one for each of its 16 steps, found between its first and
# last rotations give or take a step, where the compiler may schedule them.
round2=$(awk '/^(rol|ror)l?$/ { ++r; next } /^andn[lq]?$/ && r >= 15 && r <= 32 { ++n } END { print n + 0 }' <<<"$bmi")
echo "BMI1 copy: $(grep -cE '^andn[lq]?$' <<<"$bmi" || true) ANDNs in all, $round2 in round 2"
if ((round2 < 12)); then
    echo "the BMI1 copy computes G without ANDN ($round2 in round 2): the compiler no longer picks (x & z) | andn(z, y)" >&2
    fail=1
fi
# BMI1's instructions have no place in the plain copy.
bmi_in_plain=$(grep -cE '^(andn|bextr|blsi|blsmsk|blsr|tzcnt)[lqw]?$' <<<"$plain" || true)
if ((bmi_in_plain != 0)); then
    echo "the plain block loop holds $bmi_in_plain BMI1 instructions, which not every x86-64 has" >&2
    fail=1
fi
# The loop's reads of the chaining words (the context's first 16 bytes),
# one line each: the loop runs from the target of the function's first back
# branch to that branch; the context's register is the one the loop writes
# the words through (a plain store); any other access at those 16 bytes
# through it, a load or an add into memory, reads them again.
state_reads() {
    awk -v name="$1" '
        function hex(text,   value, i) {
            value = 0
            for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
            return value
        }
        /^[0-9a-f]+ <.*>:$/ { inside = index($0, name) > 0; next }
        !inside || !/^ *[0-9a-f]+:/ { next }
        {
            line = $0
            sub(/^ */, "", line)
            address = hex(substr(line, 1, index(line, ":") - 1))
            sub(/^[0-9a-f]+:[ \t]*/, "", line)
            mnemonic = line; sub(/[ \t].*/, "", mnemonic)
            operands = substr(line, length(mnemonic) + 1); gsub(/[ \t]/, "", operands)
            n++; at[n] = address; op[n] = mnemonic; args[n] = operands
            if (mnemonic ~ /^j/ && loop_end == 0 && match(operands, /^[0-9a-f]+/)) {
                target = hex(substr(operands, RSTART, RLENGTH))
                if (target < address) { loop_start = target; loop_end = address }
            }
        }
        function state_access(operands, k,   m) {
            # A memory operand at 0x0 to 0xf from one register, no index.
            if (!match(operands, /(0x[0-9a-f]+)?\(%[a-z0-9]+\)/)) return ""
            m = substr(operands, RSTART, RLENGTH)
            if (m ~ /^\(/ || hex(substr(m, 3, index(m, "(") - 3)) < 16) {
                sub(/^.*\(/, "", m); sub(/\)$/, "", m)
                return m == "%rsp" ? "" : m
            }
            return ""
        }
        END {
            for (k = 1; k <= n; k++) {
                if (at[k] < loop_start || at[k] > loop_end) continue
                base = state_access(args[k])
                if (base == "") continue
                store[k] = op[k] ~ /^mov[lq]?$/ && args[k] ~ /\)$/
                if (store[k]) written[base] = 1
            }
            for (k = 1; k <= n; k++) {
                if (at[k] < loop_start || at[k] > loop_end) continue
                base = state_access(args[k])
                if (base != "" && written[base] && !store[k]) printf "%x: %s %s\n", at[k], op[k], args[k]
            }
        }
    ' <<<"$listing"
}
for copy in bmi1 plain; do
    reads=$(state_reads "md5_blocks_$copy")
    if [[ -n $reads ]]; then
        echo "the $copy block loop reads the chaining words from the context again in every block:" >&2
        echo "$reads" >&2
        fail=1
    fi
done
exit "$fail"
