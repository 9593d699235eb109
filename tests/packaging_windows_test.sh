#!/usr/bin/env bash
# The Windows build's zip holds what it should, its hashpin.exe needs no DLL
# beyond the system's own, and it runs:
#
#   usage: packaging_windows_test.sh BUILD_DIR OBJDUMP WINDOWS_COMMAND...
#
# WINDOWS_COMMAND is the command prefix that runs a Windows program (wine-run
# and its prefix); the zip's own hashpin.exe is run through it. Everything is
# made in a temporary directory that is removed at the end.
set -euo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: $0 BUILD_DIR OBJDUMP WINDOWS_COMMAND..." >&2
    exit 2
fi
build=$(cd "$1" && pwd)
objdump=$2
shift 2
# The last word is the build's own hashpin.exe, left out: the zip's is run.
run=("${@:1:$#-1}")

fail() {
    echo "packaging_windows_test: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
top="hashpin-$version-win64"

(cd "$build" && cpack -B "$work" > "$work/cpack.log") || fail "cpack failed: $(cat "$work/cpack.log")"
zip="$work/$top.zip"
[[ -f $zip ]] || fail "cpack made no $top.zip"

listing=$(cd "$work" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
want="$top/LICENSE $top/README.md $top/hashpin.exe $top/hashpin.txt "
[[ $listing == "$want" ]] || fail "the zip holds '$listing', not '$want'"
(cd "$work" && cmake -E tar xf "$zip")

# The system's own DLLs only: the C++ runtime is linked in.
dlls=$("$objdump" -p "$work/$top/hashpin.exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
[[ $dlls == "KERNEL32.dll msvcrt.dll " ]] || fail "hashpin.exe needs the DLLs '$dlls', not only KERNEL32.dll and msvcrt.dll"

# The manual page as text for Windows: its sections, and CR LF line ends.
page="$work/$top/hashpin.txt"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
    grep -qx "$section"$'\r' "$page" || fail "hashpin.txt has no $section section"
done
[[ $(grep -c $'\r$' "$page") -eq $(wc -l < "$page") ]] || fail "hashpin.txt has lines that do not end in CR LF"

# The zip's program digests its README as md5sum does.
cd "$work/$top"
got=$("${run[@]}" "$work/$top/hashpin.exe" -b README.md | od -c)
want=$(printf '%s *README.md\r\n' "$(md5sum < README.md | cut -c1-32)" | od -c)
[[ $got == "$want" ]] || fail "the zip's hashpin.exe -b README.md gave"$'\n'"$got"$'\n'"not"$'\n'"$want"
echo "packaging_windows_test: the zip, its DLLs, its manual page and its program are as they should be"
