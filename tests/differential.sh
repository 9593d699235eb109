#!/usr/bin/env bash
# Runs one list of command lines through the Linux build and the Windows
# build and compares, byte for byte, standard output, standard error and the
# exit status of each:
#
#   tests/differential.sh LINUX_HASHPIN WINDOWS_COMMAND...
#
# e.g. tests/differential.sh build/hashpin tests/wine-run PREFIX build-windows/hashpin.exe
# (the last word of WINDOWS_COMMAND is hashpin.exe, by an absolute path).
#
# Wine hands hashpin.exe its full DOS path as element 0; the Linux build is
# started under that same name, so that the messages that begin with the
# program's name match as they are. Every run is in one directory of files
# made for it: text with CR LF pairs and Ctrl-Z bytes on both sides of the
# 64 KiB reads, binary data, lists in both modes, and output both merged
# into one file and kept apart.
set -euo pipefail

linux=${1:?usage: tests/differential.sh LINUX_HASHPIN WINDOWS_COMMAND...}
shift
(($# > 0)) || { echo "usage: tests/differential.sh LINUX_HASHPIN WINDOWS_COMMAND..." >&2; exit 2; }
# Paths made absolute: the runs are in a directory of their own.
windows=()
for word in "$@"; do
    [[ -e $word ]] && word=$(realpath -s "$word")
    windows+=("$word")
done
linux=$(realpath "$linux")
name="Z:${windows[-1]//\//\\}"

work=$(mktemp -d /tmp/hashpin-differential-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/linux" "$work/windows"
cd "$work/files"

# Files: n bytes of x, then a tail; the reads are 64 KiB.
xs() { head -c "$1" /dev/zero | tr '\0' x; }
printf 'abc' > abc.txt
printf 'a\r\nb\r\n' > crlf.txt
printf 'ab\032cd' > ctrlz
printf 'cr\ronly\r' > lone-cr
printf '' > empty
{ xs 65535; printf '\r\ntail'; } > pair-across-reads      # CR ends the first read
{ xs 65535; printf '\r'; } > cr-at-end-of-read             # and is the last byte
{ xs 65534; printf '\r\n\r\n'; xs 10; } > pairs-at-end-of-read
{ xs 65536; printf '\032after'; } > ctrlz-starts-read
{ xs 65535; printf '\032\r\n'; } > ctrlz-ends-read
{ xs 131071; printf '\r\n'; xs 5; } > pair-across-second-read
# 300 KB of dense CR and LF among other bytes, the same every run, and then
# a Ctrl-Z, which ends the data in text mode.
seed=1
block=''
for ((i = 0; i < 4096; i++)); do
    seed=$(((seed * 1103515245 + 12345) % 2147483648))
    byte=$((seed >> 8 & 255))
    case $((seed >> 16 & 15)) in
    0 | 1 | 2) block+='\r' ;;
    3 | 4) block+='\n' ;;
    *) ((byte == 26)) && byte=90; printf -v byte '\\%03o' "$byte" && block+=$byte ;;
    esac
done
{
    for ((i = 0; i < 75; i++)); do printf "$block"; done
    printf '\032after'
} > mixed
mkdir sub
texts=(abc.txt crlf.txt ctrlz lone-cr empty pair-across-reads cr-at-end-of-read pairs-at-end-of-read
    ctrlz-starts-read ctrlz-ends-read pair-across-second-read mixed)
# Lists: md5sum's (LF, text markers) and hashpin's own kinds of line, with a
# mismatch, a missing file and a directory among them.
md5sum "${texts[@]}" > md5sum.lst
md5sum -b "${texts[@]}" > md5sum-b.lst
{
    md5sum -b abc.txt crlf.txt | sed 's/$/\r/'
    printf '00000000000000000000000000000000 *ctrlz\r\n'
    printf '900150983cd24fb0d6963f7d28e17f72  missing\r\n'
    printf '900150983cd24fb0d6963f7d28e17f72  sub\r\n'
    printf '900150983cd24fb0d6963f7d28e17f72 ?abc.txt\r\n'
    printf 'not a digest line\r\n'
} > mixed.lst

# Each case: a label, standard input (a file or -), "merged" or "apart", then
# the arguments.
cases=(
    "stdin|abc.txt|apart"
    "stdin CR LF|crlf.txt|apart"
    "stdin pair across reads|pair-across-reads|apart"
    "stdin Ctrl-Z starts a read|ctrlz-starts-read|apart"
    "stdin mixed|mixed|apart"
    "stdin under -b|mixed|apart|-b"
    "text mode|-|apart|${texts[*]}"
    "binary mode|-|apart|-b ${texts[*]}"
    "merged, with failures|-|merged|abc.txt missing sub *.txt abc.tx? crlf.txt"
    "apart, with failures|-|apart|abc.txt missing sub *.txt abc.tx? crlf.txt"
    "check md5sum's list in binary mode|-|apart|-c -b md5sum.lst"
    "check md5sum's list in text mode|-|apart|-c md5sum.lst"
    "check md5sum -b's list, verbose|-|apart|-cv md5sum-b.lst"
    "check a mixed list|-|apart|-c mixed.lst"
    "check a mixed list, verbose, merged|-|merged|-c -v mixed.lst"
    "check a list on stdin|md5sum-b.lst|apart|-c"
    "check a missing list|-|apart|-c missing.lst"
    "check a directory as the list|-|apart|-c sub"
    "illegal option|-|apart|-x abc.txt"
    "option argument missing|-|merged|-p"
    "two lists|-|apart|-c a b"
)

# Runs one case with one build: the command, then its output files' prefix.
run() {
    local stdin=$1 merged=$2 out=$3
    shift 3
    local status=0
    if [[ $merged == merged ]]; then
        "$@" < "$stdin" > "$out.out" 2>&1 || status=$?
        : > "$out.err"
    else
        "$@" < "$stdin" > "$out.out" 2> "$out.err" || status=$?
    fi
    echo "$status" > "$out.status"
}

passed=0
failed=0
n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r label stdin merged args <<< "$entry"
    [[ $stdin == - ]] && stdin=/dev/null
    read -r -a argv <<< "$args"
    n=$((n + 1))
    run "$stdin" "$merged" "$work/linux/$n" bash -c 'exec -a "$0" "$@"' "$name" "$linux" "${argv[@]}"
    run "$stdin" "$merged" "$work/windows/$n" "${windows[@]}" "${argv[@]}"
    same=yes
    for part in out err status; do
        cmp -s "$work/linux/$n.$part" "$work/windows/$n.$part" || same=no
    done
    if [[ $same == yes ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "differential: FAILED $label: hashpin ${argv[*]}" >&2
        for part in out err status; do
            diff <(od -c "$work/linux/$n.$part") <(od -c "$work/windows/$n.$part") | head -20 |
                sed "s/^/  $part: /" >&2 || true
        done
    fi
done
echo "differential: $passed passed, $failed failed"
((failed == 0))
