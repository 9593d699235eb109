#!/usr/bin/env bash
# The Windows build's zip holds what it should, with the modes that an
# unzip on Linux gives its entries right whatever the umask it was made
# under, its text files are plain text for Windows, its programs need no DLL
# beyond the system's own, and they run, hashpin-tree.exe with the
# hashpin.exe beside it:
#
#   usage: packaging_windows_test.sh BUILD_DIR SOURCE_DIR OBJDUMP WINDOWS_COMMAND...
#
# WINDOWS_COMMAND is the command prefix that runs a Windows program (wine-run
# and its prefix); the zip's own hashpin.exe is run through it. Everything is
# made in a temporary directory that is removed at the end.
set -euo pipefail

if [[ $# -lt 4 ]]; then
    echo "usage: $0 BUILD_DIR SOURCE_DIR OBJDUMP WINDOWS_COMMAND..." >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
objdump=$3
shift 3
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

(cd "$build" && umask 077 && cpack -B "$work" > "$work/cpack.log") || fail "cpack failed: $(cat "$work/cpack.log")"
zip="$work/$top.zip"
[[ -f $zip ]] || fail "cpack made no $top.zip"

listing=$(cd "$work" && cmake -E tar tf "$zip" | sort | tr '\n' ' ')
want="$top/LICENSE.txt $top/README.txt $top/VERSION $top/hashpin-tree.exe $top/hashpin-tree.txt $top/hashpin.exe $top/hashpin.txt "
[[ $listing == "$want" ]] || fail "the zip holds '$listing', not '$want'"
modes=$(cd "$work" && cmake -E tar tvf "$zip" | awk '$1 != ($NF ~ /\.exe$/ ? "-rwxr-xr-x" : "-rw-r--r--")')
[[ -z $modes ]] || fail "the zip, made under umask 077, holds:"$'\n'"$modes"
(cd "$work" && cmake -E tar xf "$zip")

# The system's own DLLs only: the C++ runtime is linked in.
for program in hashpin.exe hashpin-tree.exe; do
    dlls=$("$objdump" -p "$work/$top/$program" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
    [[ $dlls == "KERNEL32.dll msvcrt.dll " ]] ||
        fail "$program needs the DLLs '$dlls', not only KERNEL32.dll and msvcrt.dll"
done

# The text files: every line ends in CR LF, the last one too, and no control
# byte but CR and LF is left (no overstrike, escape sequence or tab).
cd "$work/$top"
for text in README.txt hashpin.txt hashpin-tree.txt LICENSE.txt VERSION; do
    [[ -s $text ]] || fail "$text is empty"
    [[ $(grep -c $'\r$' "$text") -eq $(wc -l < "$text") && $(tail -c 2 "$text" | od -An -c) == *'\r  \n' ]] ||
        fail "$text has lines that do not end in CR LF"
    controls=$(LC_ALL=C tr -d '\r\n\040-\176' < "$text" | od -An -c | head -n 3)
    [[ -z $controls ]] || fail "$text holds bytes other than CR, LF and printable ASCII: $controls"
done
for manual in hashpin.txt hashpin-tree.txt; do
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS; do
        grep -qx "$section"$'\r' $manual || fail "$manual has no $section section"
    done
done
cmp -s LICENSE.txt <(sed 's/$/\r/' "$source/LICENSE") || fail "LICENSE.txt is not LICENSE with CR LF line ends"
[[ $(< VERSION) == "$version"$'\r' ]] || fail "VERSION says '$(< VERSION)', not $version and CR LF"

# README.txt: the options as the program states them, the exit statuses,
# where the manual is, and README.md's section for Windows users.
"${run[@]}" hashpin.exe -h 2> "$work/usage" && fail "hashpin.exe -h exited with 0"
"${run[@]}" hashpin-tree.exe --help >> "$work/usage" || fail "hashpin-tree.exe --help did not exit with 0"
while IFS= read -r line; do
    grep -qF -- "    ${line%$'\r'}"$'\r' README.txt || fail "README.txt does not quote the usage text line '$line'"
done < "$work/usage"
for line in "Exit status" "hashpin.txt        the manual: every option, message and exit status" \
    "Using hashpin on Windows" 'for %f in (*.iso) do @hashpin -b "%f" >> release.md5' \
    "    hashpin-tree -b . > ..\\photos.md5" "hashpin -c              # on Linux" \
    "Whole folder trees: hashpin-tree" "hashpin-tree.txt   hashpin-tree's manual" \
    "    hashpin-tree -b photos > photos.md5   every file under photos, one list" \
    "    VERSION            the version, $version"; do
    grep -qF -- "$line"$'\r' README.txt || fail "README.txt has no line that ends in '$line'"
done
# Plain text: no Markdown backticks outside the code lines (four spaces in),
# where one may be PowerShell's escape character.
if grep -v '^    ' README.txt | grep -q '`'; then
    fail "README.txt has Markdown backticks:"$'\n'"$(grep -v '^    ' README.txt | grep '`')"
fi

# The zip's program digests its README as md5sum does.
got=$("${run[@]}" "$work/$top/hashpin.exe" -b README.txt | od -c)
want=$(printf '%s *README.txt\r\n' "$(md5sum < README.txt | cut -c1-32)" | od -c)
[[ $got == "$want" ]] || fail "the zip's hashpin.exe -b README.txt gave"$'\n'"$got"$'\n'"not"$'\n'"$want"

# The zip's hashpin-tree.exe lists its own folder with the hashpin.exe beside
# it (wine's PATH has none), each name joined to the folder as typed with \.
got=$(cd .. && env -u HASHPIN "${run[@]}" "$work/$top/hashpin-tree.exe" -b "$top" | od -c)
want=$(for file in $(LC_ALL=C ls); do printf '%s *%s\\%s\r\n' "$(md5sum < "$file" | cut -c1-32)" "$top" "$file"; done | od -c)
[[ $got == "$want" ]] || fail "the zip's hashpin-tree.exe -b $top gave"$'\n'"$got"$'\n'"not"$'\n'"$want"
echo "packaging_windows_test: the zip, its texts, its DLLs and its programs are as they should be"
