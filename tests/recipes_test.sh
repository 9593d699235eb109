#!/usr/bin/env bash
# The commands that README.md gives in "Scripting" and "Using hashpin on
# Windows" do what it says they do. Each command is written here as it
# stands in README.md, checked to be there, line for line, and run:
#
#   usage: recipes_test.sh README shell HASHPIN
#          recipes_test.sh README cmd WINDOWS_COMMAND...
#
# "shell" runs the Unix shell commands with bash, HASHPIN on PATH as
# hashpin. "cmd" runs the cmd commands from a batch file under wine's cmd
# (as a Windows user runs them, which a command line handed to `cmd /c` from
# here is not: its quotes arrive escaped), with hashpin.exe on wine's PATH;
# WINDOWS_COMMAND is the command that runs hashpin.exe (wine-run, its prefix
# and the program). Everything happens in a temporary directory that is
# removed at the end.
set -euo pipefail

usage() {
    echo "usage: $0 README shell HASHPIN | README cmd WINDOWS_COMMAND..." >&2
    exit 2
}
[[ $# -ge 3 ]] || usage
readme=$(realpath "$1")
kind=$2
shift 2

fail() {
    echo "recipes_test: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
run="$work/run"

# in_readme TEXT: every line of TEXT is a line of README.md as it stands.
in_readme() {
    local line
    while IFS= read -r line; do
        grep -qxF -- "$line" "$readme" || fail "README.md has no line: $line"
    done <<< "$1"
}

# expect WHAT GOT WANT: GOT is WANT, in which printf's escapes (\r, \n) count.
expect() {
    local want
    want=$(printf '%b' "$3")
    [[ $2 == "$want" ]] || fail "$1:"$'\n'"got:  $(printf '%q' "$2")"$'\n'"want: $(printf '%q' "$want")"
}

abc=900150983cd24fb0d6963f7d28e17f72 # "abc"

# --- Unix shell --------------------------------------------------------------

# recipe TEXT [THEN]: runs TEXT, commands of README.md, and then THEN with
# bash in the run directory; their standard output, standard error and
# status in out, err and status. nproc says 2, so that a list splits in two
# on any machine.
recipe() {
    in_readme "$1"
    status=0
    (cd "$run" && PATH="$work/bin:$PATH" bash -c "nproc() { echo 2; }; $1${2:+$'\n'$2}") > "$work/out" 2> "$work/err" ||
        status=$?
    out=$(< "$work/out")
    err=$(< "$work/err")
}

# text NAME: the lines on standard input, as they are, in NAME.
text() {
    IFS= read -r -d '' "$1" || true
    printf -v "$1" '%s' "${!1%$'\n'}"
}

shell_recipes() {
    ln -s "$(realpath "$1")" "$work/bin/hashpin"
    cd "$run"
    printf 'one\r\ntwo\r\n' > notes.txt
    printf 'abc' > f.iso
    printf 'abc' > disk1.iso
    printf '\r\n\032binary' > disk2.iso

    # What does not work, as README.md says.
    local d
    d=$(PATH="$work/bin:$PATH" hashpin < notes.txt)
    [[ $d == *$'\r' ]] || fail "d=\$(hashpin < f) holds no CR: $(printf '%q' "$d")"
    if PATH="$work/bin:$PATH" hashpin -b f.iso | grep -q 'f.iso$'; then fail "grep 'f\$' found a line"; fi

    local digits same grep_name plain
    text digits << 'EOF'
d=$(hashpin < notes.txt | tr -d '\r')                 # the 32 digits alone
EOF
    text same << 'EOF'
[ "$(hashpin -b f.iso | cut -c1-32)" = "$(md5sum f.iso | cut -c1-32)" ] && echo same
EOF
    text grep_name << 'EOF'
hashpin -b *.iso | grep $'disk1.iso\r$'               # bash: the line that ends in a name
EOF
    text plain << 'EOF'
hashpin -b *.iso | tr -d '\r' > release.md5           # a list with plain line feeds
EOF
    recipe "$digits" 'echo "$d"'
    expect "d=\$(hashpin < f | tr -d '\\r')" "$out" "$(printf 'one\ntwo\n' | md5sum | cut -c1-32)"
    recipe "$same"
    expect "comparing with md5sum" "$out$err$status" "same0"
    recipe "$grep_name"
    expect "grep \$'name\\r\$'" "$out" "$abc *disk1.iso\r"
    recipe "$plain"
    cmp -s release.md5 <(md5sum -b disk1.iso disk2.iso f.iso) || fail "tr -d '\\r' gave: $(od -c release.md5)"

    # The exit status, one list for each.
    local statuses
    text statuses << 'EOF'
hashpin -c release.md5
case $? in
0) echo "every file matches" ;;
1) echo "some files have changed" ;;
2) echo "a file or the list could not be read" ;;
3) echo "no file was checked" ;;
esac
EOF
    local -a lists=("$abc *f.iso" "$abc *disk2.iso" "$abc *missing"$'\r\n'"$abc *f.iso" "$abc *missing")
    local -a says=("every file matches" "some files have changed" "a file or the list could not be read"
        "no file was checked")
    local i
    for i in 0 1 2 3; do
        printf '%s\r\n' "${lists[i]}" > release.md5
        recipe "$statuses"
        expect "the status block, status $i" "$out" "${says[i]}"
    done

    # Windows names on Linux: not found as they are, found through sed.
    local unslash
    text unslash << 'EOF'
sed 's#\\#/#g' release.md5 | hashpin -c
EOF
    mkdir images
    printf 'abc' > images/disk1.iso
    printf '%s *images\\disk1.iso\r\n' "$abc" > release.md5
    status=0
    PATH="$work/bin:$PATH" hashpin -c release.md5 > "$work/out" 2> "$work/err" || status=$?
    expect "a Windows name on Linux" "$(< "$work/err")$status" \
        "hashpin: can't open images\\\\disk1.iso\r\nhashpin: no files checked\r3"
    recipe "$unslash"
    expect "sed 's#\\\\#/#g' list | hashpin -c" "$out$err$status" "0"

    large_trees
}

# The split recipes on a tree of six files, named so that the middle byte of
# a list falls inside a line: the list is written in two parts and joined,
# and a change in either part of it is reported.
large_trees() {
    local write_parts check_parts keep_status
    text write_parts << 'EOF'
find photos -type f > files
split -n l/$(nproc) files names.
printf '%s\n' names.* | xargs -P "$(nproc)" -n 1 sh -c 'xargs -d "\n" hashpin -b < "$1" > "$1.md5"' sh
cat names.*.md5 > big.md5
EOF
    text check_parts << 'EOF'
split -n l/$(nproc) big.md5 part.
printf '%s\n' part.* | xargs -P "$(nproc)" -n 1 hashpin -c
EOF
    text keep_status << 'EOF'
printf '%s\n' part.* | xargs -P "$(nproc)" -n 1 sh -c 'hashpin -c "$1" 2> "$1.log"; echo "$1 $?"' sh
EOF
    mkdir photos
    local name
    for name in a bb ccc dddd eeeeeeeeeeee f; do printf 'photo %s\r\n' "$name" > "photos/$name.jpg"; done
    recipe "$write_parts"
    expect "writing a list in parts" "$err$status" "0"
    [[ -s names.aa.md5 && -s names.ab.md5 && ! -e names.ac ]] || fail "the list of files was not split in two"
    expect "the joined list" "$(< big.md5)" "$(xargs -d '\n' "$work/bin/hashpin" -b < files)"
    expect "the joined list's lines" "$(wc -l < big.md5)" "6"

    recipe "$check_parts"
    expect "checking in parts" "$out$err$status" "0"
    [[ -s part.aa && -s part.ab && ! -e part.ac ]] || fail "big.md5 was not split in two"
    # A changed file in the first part, then in the second.
    local part changed
    for part in aa ab; do
        changed=$(head -n 1 "part.$part" | cut -c35- | tr -d '\r')
        cp "$changed" "$work/saved"
        printf 'changed' > "$changed"
        rm part.*
        recipe "$check_parts"
        expect "a change in part $part" "$out$err$status" "hashpin: MD5 check failed for '$changed'\r123"
        recipe "$keep_status"
        expect "each part's status, a change in part $part" "$(sort <<< "$out")$err$status" \
            "part.aa $([[ $part == aa ]] && echo 1 || echo 0)\npart.ab $([[ $part == ab ]] && echo 1 || echo 0)0"
        expect "part $part's report" "$(< "part.$part.log")" "hashpin: MD5 check failed for '$changed'\r"
        cp "$work/saved" "$changed"
    done
}

# --- Windows cmd -----------------------------------------------------------

cmd_recipes() {
    local exe=${*: -1}
    cp "$exe" "$work/bin/hashpin.exe"
    cd "$run"
    printf 'abc' > file.iso
    printf 'abc' > disk1.iso
    printf '\r\n\032binary' > 'disk 2.iso'
    printf 'abc' > disk2.iso
    printf 'ab' > other.txt
    mkdir images
    printf 'abc' > images/disk1.iso

    local for_line='for %f in (*.iso) do @hashpin -b "%f" >> release.md5'
    local echo_line="echo $abc *file.iso| hashpin -c"
    local cmd_line='cmd /c "hashpin -b disk1.iso disk2.iso > release.md5"'
    in_readme "$for_line"
    in_readme "$echo_line"
    in_readme "$cmd_line"
    # A list made on Linux, with a slash, and one that Windows PowerShell
    # 5.1's > would write: UTF-16 with a byte-order mark.
    printf '%s *images/disk1.iso\r\n' "$abc" > linux.md5
    printf '%s *file.iso\r\n' "$abc" | iconv -f ASCII -t UTF-16 > utf16.md5
    # In a batch file, %f is written %%f.
    {
        echo '@echo off'
        echo "${for_line//%/%%}"
        echo 'echo for: %errorlevel%'
        echo "$echo_line"
        echo 'echo echo: %errorlevel%'
        echo "${echo_line/900150983/000000000}"
        echo 'echo echo, wrong: %errorlevel%'
        echo 'hashpin -b images\disk1.iso > windows.md5'
        echo 'hashpin -c linux.md5'
        echo 'echo linux.md5: %errorlevel%'
        echo 'hashpin -c utf16.md5'
        echo 'echo utf16.md5: %errorlevel%'
        echo 'copy release.md5 for.md5 > nul'
        echo "$cmd_line"
        echo 'echo cmd /c: %errorlevel%'
    } | sed 's/$/\r/' > recipes.bat
    status=0
    WINEPATH="Z:${work//\//\\}\\bin" \
        "${@:1:$#-1}" cmd /c recipes.bat > "$work/out" 2> "$work/err" || status=$?
    expect "recipes.bat's output" "$(< "$work/out")" \
        'for: 0\r\necho: 0\r\necho, wrong: 1\r\nlinux.md5: 0\r\nutf16.md5: 3\r\ncmd /c: 0\r'
    expect "recipes.bat's messages" "$(< "$work/err")$status" \
        "hashpin: MD5 check failed for 'file.iso'\r\nhashpin: no files checked\r0"
    # cmd's for takes the names in its own order.
    expect "the list that for wrote" "$(sort for.md5)" \
        "$(cd "$run" && md5sum -b 'disk 2.iso' disk1.iso disk2.iso file.iso | sed 's/$/\r/' | sort)"
    expect "a name with a backslash" "$(< windows.md5)" "$abc *images\\\\disk1.iso\r"
    expect "the list that cmd /c wrote" "$(< release.md5)" \
        "$(cd "$run" && md5sum -b disk1.iso disk2.iso | sed 's/$/\r/')"
}

case $kind in
shell)
    [[ $# -eq 1 ]] || usage
    shell_recipes "$1"
    ;;
cmd) cmd_recipes "$@" ;;
*) usage ;;
esac
echo "recipes_test: every $kind command of README.md does what it says"
