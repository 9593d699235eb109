#!/usr/bin/env bash
# The commands that README.md gives in "Everyday use", "Big trees" and
# "Using hashpin on Windows" do what it says they do (its downloads'
# commands are run by tests/downloads_test.sh). Each command is written here as it
# stands in README.md, checked to be there, line for line, and run:
#
#   usage: recipes_test.sh README shell HASHPIN HASHPIN_TREE
#          recipes_test.sh README cmd WINDOWS_COMMAND...
#
# "shell" runs the Unix shell commands with bash, HASHPIN on PATH as
# hashpin and HASHPIN_TREE as hashpin-tree (which runs that hashpin). "cmd" runs the cmd commands from a batch file under wine's cmd
# (as a Windows user runs them, which a command line handed to `cmd /c` from
# here is not: its quotes arrive escaped), with hashpin.exe and the
# hashpin-tree.exe beside it on wine's PATH; WINDOWS_COMMAND is the command
# that runs hashpin.exe (wine-run, its prefix and the program). Everything
# happens in a temporary directory that is removed at the end.
set -euo pipefail

usage() {
    echo "usage: $0 README shell HASHPIN HASHPIN_TREE | README cmd WINDOWS_COMMAND..." >&2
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

# in_readme and expect.
# shellcheck source=tests/readme_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/readme_lines.sh"

abc=900150983cd24fb0d6963f7d28e17f72 # "abc"

# --- Unix shell --------------------------------------------------------------

# recipe TEXT [THEN]: runs TEXT, commands of README.md, and then THEN with
# bash in the run directory; their standard output, standard error and
# status in out, err and status.
recipe() {
    in_readme "$1"
    status=0
    (cd "$run" && PATH="$work/bin:$PATH" bash -c "$1${2:+$'\n'$2}") > "$work/out" 2> "$work/err" ||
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

    # The quick start, then everyday use.
    local quick everyday
    text quick << 'EOF'
hashpin -b disk.iso photos.tar.gz > release.md5   # the digests of the files' exact bytes
hashpin -c release.md5                            # later: silence and status 0 mean every file matches
EOF
    printf '\r\n\032iso' > disk.iso
    printf 'tar\r\n' > photos.tar.gz
    recipe "$quick"
    expect "the quick start" "$out|$err|$status|$(< release.md5)" \
        "||0|$(md5sum -b disk.iso photos.tar.gz | sed 's/$/\\r/')"
    text everyday << 'EOF'
hashpin -b *.iso *.tar.gz > release.md5   # binary files: digests of their exact bytes
hashpin *.txt > notes.md5                 # text files, read in text mode
hashpin -c release.md5                    # silent when everything matches; status 0
hashpin -c -v release.md5                 # one line per file and a summary of failures
hashpin < notes.txt                       # standard input, always in text mode: the 32 digits, no name
echo "900150983cd24fb0d6963f7d28e17f72 *file.iso" | hashpin -c   # a digest published on a web page
EOF
    printf 'abc' > file.iso
    local line lf_notes
    lf_notes=$(printf 'one\ntwo\n' | md5sum | cut -c1-32)
    local -a want_everyday=(
        "||0|$(md5sum -b disk.iso disk1.iso disk2.iso f.iso file.iso photos.tar.gz | sed 's/$/\\r/')"
        "||0|$lf_notes  notes.txt\r"
        "||0"
        "|disk.iso       OK\r\ndisk1.iso      OK\r\ndisk2.iso      OK\r\nf.iso          OK\r\nfile.iso       OK\r\nphotos.tar.gz  OK\r|0"
        "$lf_notes\r||0"
        "||0")
    local -a made=(release.md5 notes.md5 '' '' '' '')
    local i=0
    while IFS= read -r line; do
        recipe "$line"
        expect "$line" "$out|$err|$status${made[i]:+|$(< "${made[i]}")}" "${want_everyday[i]}"
        i=$((i + 1))
    done <<< "$everyday"
    ((i == 6)) || fail "ran $i lines of everyday use, not 6"
    rm disk.iso photos.tar.gz file.iso notes.md5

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
sed 's#\\#/#g' release.md5 | hashpin -c              # on Linux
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

# hashpin-tree on a tree of six files and on a tree of one file, fewer than
# the parts: each written twice in a row in the same folder, the same list as
# one hashpin's, a change reported, and what changed told. Its temporary
# folders go to $work/tmp, which must be empty after each.
large_trees() {
    local tree_lines
    text tree_lines << 'EOF'
hashpin-tree -b photos > photos.md5    # every file under photos: the list one hashpin writes
hashpin-tree -c photos.md5             # checked in parts; status 0, 1, 2 or 3 as for hashpin -c
EOF
    ln -s "$tree_program" "$work/bin/hashpin-tree"
    export HASHPIN="$work/bin/hashpin"
    mkdir "$work/tmp"
    export TMPDIR="$work/tmp"

    mkdir photos
    local name
    for name in a bb ccc dddd eeeeeeeeeeee f; do printf 'photo %s\r\n' "$name" > "photos/$name.jpg"; done
    local one pass
    one=$(find photos -type f | LC_ALL=C sort | xargs -d '\n' "$work/bin/hashpin" -b)

    # Run twice: the same list; and the status of a change.
    for pass in first second; do
        recipe "$tree_lines"
        expect "hashpin-tree, $pass run" "$out|$err|$status|$(< photos.md5)" "||0|$one"
    done
    [[ -z $(ls -A "$TMPDIR") ]] || fail "hashpin-tree left $(ls -A "$TMPDIR")"
    printf 'changed' > photos/f.jpg
    recipe "$(tail -n 1 <<< "$tree_lines")"
    expect "hashpin-tree -c, a file changed" "$out|$err|$status" "|hashpin: MD5 check failed for 'photos/f.jpg'\r|1"

    # What changed: the audit, the update and the comparison.
    local audit_line update_line compare_line
    audit_line='hashpin-tree -a -b photos.md5 photos    # the check, then "not in the list: NAME" for each new file'
    update_line='hashpin-tree -u -b photos.md5 photos    # the list a full run would write now, reading only what changed'
    compare_line='hashpin-tree -d old.md5 photos.md5      # added, removed, changed and moved names'
    printf 'new' > photos/new.jpg
    recipe "$audit_line"
    expect "hashpin-tree -a" "$out|$err|$status" \
        "|hashpin: MD5 check failed for 'photos/f.jpg'\r\nhashpin-tree: not in the list: photos/new.jpg\r|1"
    cp photos.md5 "$run/old.md5"
    recipe "$update_line"
    # (The first update of a list that no update wrote has no state to trust.)
    expect "hashpin-tree -u" "$out|$err|$status|$(< photos.md5)" \
        "|hashpin-tree: photos.md5.state: there is none: reading every file\r|0|$(find photos -type f | LC_ALL=C sort | xargs -d '\n' "$work/bin/hashpin" -b)"
    recipe "$compare_line"
    expect "hashpin-tree -d" "$out|$err|$status" "changed photos/f.jpg\r\nadded photos/new.jpg\r||1"

    # One file, fewer than the parts: no part without files, so no digest
    # of empty input in the list.
    rm -r photos photos.md5 photos.md5.state "$run/old.md5"
    mkdir photos
    printf 'abc' > photos/only
    recipe "$tree_lines"
    expect "one file, hashpin-tree" "$out|$err|$status|$(< photos.md5)" "||0|$abc *photos/only\r"
    [[ -z $(ls -A "$TMPDIR") ]] || fail "hashpin-tree left $(ls -A "$TMPDIR")"
}

# --- Windows cmd -----------------------------------------------------------

cmd_recipes() {
    local exe=${*: -1}
    cp "$exe" "$work/bin/hashpin.exe"
    cp "$(dirname "$exe")/hashpin-tree.exe" "$work/bin/hashpin-tree.exe"
    cd "$run"
    printf 'abc' > file.iso
    printf 'abc' > disk1.iso
    printf '\r\n\032binary' > 'disk 2.iso'
    printf 'abc' > disk2.iso
    printf 'ab' > other.txt
    mkdir images
    printf 'abc' > images/disk1.iso

    mkdir -p photos/'sub folder'
    printf 'photo a\r\n' > photos/a.jpg
    printf 'photo b' > photos/'sub folder/b c.jpg'

    local path_line='set "PATH=%PATH%;C:\tools\hashpin-1.0.0-win64"'
    local for_line='for %f in (*.iso) do @hashpin -b "%f" >> release.md5'
    local for_check='hashpin -c release.md5'
    local tree_lines='cd photos
hashpin-tree -b . > ..\photos.md5
if errorlevel 1 echo The list is not whole: see the messages above.
hashpin-tree -c ..\photos.md5'
    local echo_line="echo $abc *file.iso| hashpin -c"
    local cmd_line='cmd /c "hashpin -b disk1.iso disk2.iso > release.md5"'
    local line
    for line in "$path_line" "$for_line" "$for_check" "$tree_lines" "$echo_line" "$cmd_line"; do
        in_readme "$line"
    done
    # The folder that README.md names is the zip's top folder.
    local version
    version=$(sed -n 's/^project(hashpin VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$readme")/CMakeLists.txt")
    [[ $path_line == *"\\hashpin-$version-win64\"" ]] || fail "README.md's PATH line does not name hashpin-$version-win64"
    # A list made on Linux, with a slash, and one that Windows PowerShell
    # 5.1's > would write: UTF-16 with a byte-order mark.
    printf '%s *images/disk1.iso\r\n' "$abc" > linux.md5
    printf '%s *file.iso\r\n' "$abc" | iconv -f ASCII -t UTF-16 > utf16.md5
    # In a batch file, %f is written %%f. hashpin.exe is found through the
    # PATH that the first line sets. (Wine's cmd runs "a || b" as "a & b",
    # so the recipes use "if errorlevel" alone.)
    local bin="Z:${work//\//\\}\\bin"
    {
        echo '@echo off'
        echo "${path_line/C:\\tools\\hashpin-$version-win64/$bin}"
        echo "${for_line//%/%%}"
        echo "$for_check"
        echo 'echo for, checked: %errorlevel%'
        echo "$tree_lines" | sed -n 1,3p
        echo 'echo tree: %errorlevel%'
        echo "$tree_lines" | sed -n 4p
        echo 'echo tree, checked: %errorlevel%'
        # The status line after a tree that cannot be read.
        echo 'hashpin-tree -b "no such folder" > ..\missing.md5'
        echo "$tree_lines" | sed -n 3p
        echo 'cd ..'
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
    "${@:1:$#-1}" cmd /c recipes.bat > "$work/out" 2> "$work/err" || status=$?
    expect "recipes.bat's output" "$(< "$work/out")" \
        'for, checked: 0\r\ntree: 0\r\ntree, checked: 0\r\nThe list is not whole: see the messages above.\r\necho: 0\r\necho, wrong: 1\r\nlinux.md5: 0\r\nutf16.md5: 3\r\ncmd /c: 0\r'
    expect "recipes.bat's messages" "$(< "$work/err")$status" \
        "hashpin-tree: can't read no such folder: No such file or directory\r\nhashpin: MD5 check failed for 'file.iso'\r\nhashpin: no files checked\r0"
    # cmd's for takes the names in its own order.
    expect "the list that for wrote" "$(sort for.md5)" \
        "$(cd "$run" && md5sum -b 'disk 2.iso' disk1.iso disk2.iso file.iso | sed 's/$/\r/' | sort)"
    # hashpin-tree from inside the tree: every file named from there, .\ and
    # the path below it joined with \, sorted.
    local file want=''
    while IFS= read -r file; do
        want+="$(md5sum < "photos/$file" | cut -c1-32) *.\\${file//\//\\}"$'\r\n'
    done < <(cd "$run/photos" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    expect "the list that hashpin-tree wrote" "$(< photos.md5)" "${want//\\/\\\\}"
    [[ ! -s missing.md5 ]] || fail "hashpin-tree wrote a list of a folder that is not there: $(od -c missing.md5)"
    expect "a name with a backslash" "$(< windows.md5)" "$abc *images\\\\disk1.iso\r"
    expect "the list that cmd /c wrote" "$(< release.md5)" \
        "$(cd "$run" && md5sum -b disk1.iso disk2.iso | sed 's/$/\r/')"
}

case $kind in
shell)
    [[ $# -eq 2 ]] || usage
    tree_program=$(realpath "$2")
    shell_recipes "$1"
    ;;
cmd) cmd_recipes "$@" ;;
*) usage ;;
esac
echo "recipes_test: every $kind command of README.md does what it says"
