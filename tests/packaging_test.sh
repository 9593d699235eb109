#!/usr/bin/env bash
# The manual page renders cleanly, `cmake --install` gives a working program
# and its page, and `cpack -G DEB` gives a package whose binary runs.
#
#   usage: packaging_test.sh BUILD_DIR SOURCE_DIR [plain|hardened|fortified [ARCH EMULATOR...]]
#
# The third argument is what the build's hardening makes of the program:
# nothing (plain, the default), or a position-independent program with
# read-only relocations bound at start and the stack protector (hardened),
# and fortified calls too (fortified). A cross build names as well the Debian
# architecture its package must carry and the command that runs its programs
# (arm64, and qemu-aarch64-static with its options); every run of hashpin
# goes through that command.
# Needs groff, man-db, dpkg-deb and gzip; dpkg-shlibdeps (dpkg-dev), mandoc
# and lintian are used too when they are installed, and an error from lintian
# fails the test. Nothing is installed on the machine: everything goes to a
# temporary directory that is removed at the end.
set -euo pipefail

if [[ $# -lt 2 || $# -eq 4 || ! ${3:-plain} =~ ^(plain|hardened|fortified)$ ]]; then
    echo "usage: $0 BUILD_DIR SOURCE_DIR [plain|hardened|fortified [ARCH EMULATOR...]]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
hardening=${3:-plain}
arch=${4:-$(dpkg --print-architecture)}
emulator=("${@:5}")
page="$source/man/hashpin.1"

fail() {
    echo "packaging_test: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

# --- The manual page -------------------------------------------------------

lint=$(groff -ww -z -man "$page" 2>&1)
[[ -z $lint ]] || fail "groff -ww reports on $page:"$'\n'"$lint"

if command -v mandoc > /dev/null; then
    lint=$(mandoc -T lint "$page" 2>&1) || true
    [[ -z $lint ]] || fail "mandoc -T lint reports on $page:"$'\n'"$lint"
fi

# man-db hides the formatter's warnings unless asked for them.
MANWIDTH=80 man --warnings -l "$page" > "$work/page.txt" 2> "$work/page.err" ||
    fail "man -l failed on $page"
[[ ! -s $work/page.err ]] || fail "man -l warns on $page:"$'\n'"$(cat "$work/page.err")"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS FORMAT "EXIT STATUS" EXAMPLES DIAGNOSTICS "SEE ALSO"; do
    grep -qx "$section" "$work/page.txt" || fail "the manual page has no $section section"
done

# The page's synopsis must be the program's own usage line, its diagnostics
# must quote the whole usage text, and its header must carry the version
# that the package carries.
status=0
"${emulator[@]}" "$build/hashpin" -h 2> "$work/usage" > /dev/null || status=$?
[[ $status -eq 2 ]] || fail "hashpin -h exited with $status, not 2"
usage_line=$(head -n 1 "$work/usage" | tr -d '\r')
synopsis=$(awk '/^SYNOPSIS$/ { found = 1; next } found && NF { sub(/^ +/, ""); print; exit }' "$work/page.txt")
[[ $synopsis == "${usage_line#usage: }" ]] ||
    fail "the manual page's synopsis is '$synopsis', not the usage line '${usage_line#usage: }'"
while IFS= read -r line; do
    grep -qF -- "${line%$'\r'}" "$work/page.txt" || fail "the manual page does not quote the usage text line '$line'"
done < "$work/usage"
grep -q "^\.TH HASHPIN 1 .*\"hashpin $version\"" "$page" ||
    fail "the manual page's .TH line does not name hashpin $version"

# --- A binary as installed -------------------------------------------------

# check_binary BIN WHERE: BIN digests and checks a small file, with the exact
# bytes that hashpin writes (every line ends in CR LF).
check_binary() {
    local bin=$1 where=$2
    local run="$work/run"
    rm -rf "$run"
    mkdir "$run"
    printf 'abc' > "$run/abc"
    printf '900150983cd24fb0d6963f7d28e17f72  abc\r\n' > "$run/list"

    # arguments | standard input | expected stdout | expected stderr | status
    local -a cases=(
        "abc|/dev/null|900150983cd24fb0d6963f7d28e17f72  abc\r\n||0"
        "-b abc|/dev/null|900150983cd24fb0d6963f7d28e17f72 *abc\r\n||0"
        "|abc|900150983cd24fb0d6963f7d28e17f72\r\n||0"
        "-cv list|/dev/null||abc            OK\r\n|0"
    )
    local entry argstring input out err want_status status
    local -a args
    for entry in "${cases[@]}"; do
        IFS='|' read -r argstring input out err want_status <<< "$entry"
        read -ra args <<< "$argstring"
        status=0
        (cd "$run" && "${emulator[@]}" "$bin" "${args[@]}" < "$input" > "$run/out" 2> "$run/err") || status=$?
        printf '%b' "$out" > "$run/out.want"
        printf '%b' "$err" > "$run/err.want"
        [[ $status -eq $want_status ]] ||
            fail "$where: 'hashpin $argstring' exited with $status, not $want_status"
        cmp -s "$run/out" "$run/out.want" ||
            fail "$where: 'hashpin $argstring' wrote on stdout: $(od -c "$run/out" | head -n 4)"
        cmp -s "$run/err" "$run/err.want" ||
            fail "$where: 'hashpin $argstring' wrote on stderr: $(od -c "$run/err" | head -n 4)"
    done
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    fail "cmake --install failed:"$'\n'"$(cat "$work/install.log")"
[[ -x $prefix/bin/hashpin ]] || fail "cmake --install gave no bin/hashpin"
[[ -f $prefix/share/man/man1/hashpin.1 ]] || fail "cmake --install gave no share/man/man1/hashpin.1"
cmp -s "$prefix/share/man/man1/hashpin.1" "$page" || fail "the installed manual page differs from $page"
[[ -x $prefix/share/doc/hashpin/examples/hashpin-tree ]] ||
    fail "cmake --install gave no share/doc/hashpin/examples/hashpin-tree"
check_binary "$prefix/bin/hashpin" "installed binary"

# The program needs the C library alone: neither libstdc++ nor the shared libgcc.
# (On 64-bit ARM it names the C library's dynamic loader as well, which holds
# the stack protector's guard.)
needed=$(readelf -d "$prefix/bin/hashpin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux-' | tr '\n' ' ')
[[ $needed == "libc.so.6 " ]] || fail "the installed binary needs more than the C library: $needed"

# The hooks that tests link are not in the program.
hooks=$(nm -C "$build/hashpin" | grep -E 'attach_input|limit_text_scan' || true)
[[ -z $hooks ]] || fail "the program holds test hooks:"$'\n'"$hooks"

# Hardened as a distribution builds it.
if [[ $hardening != plain ]]; then
    bin="$prefix/bin/hashpin"
    readelf -h "$bin" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
    readelf -lW "$bin" | grep -q GNU_RELRO || fail "the program has no read-only relocations (RELRO)"
    readelf -d "$bin" | grep -q 'FLAGS.*BIND_NOW' || fail "the program's symbols are not bound at start (BIND_NOW)"
    nm -D "$bin" | grep -q ' __stack_chk_fail' || fail "the program has no stack protector"
    if [[ $hardening == fortified ]]; then
        nm -D "$bin" | grep -q ' __read_chk' || fail "the program's reads are not fortified"
    fi
fi

# --- The Debian package ----------------------------------------------------

(cd "$build" && cpack -G DEB -B "$work/package") > "$work/cpack.log" 2>&1 ||
    fail "cpack -G DEB failed:"$'\n'"$(cat "$work/cpack.log")"
deb="$work/package/hashpin_${version}-1_${arch}.deb"
[[ -f $deb ]] || fail "cpack made no $(basename "$deb"):"$'\n'"$(ls "$work/package")"

dpkg-deb --contents "$deb" > "$work/contents"
for file in ./usr/bin/hashpin ./usr/share/man/man1/hashpin.1.gz \
    ./usr/share/doc/hashpin/copyright ./usr/share/doc/hashpin/changelog.Debian.gz \
    ./usr/share/doc/hashpin/examples/hashpin-tree; do
    grep -q " $file\$" "$work/contents" || fail "the package lacks $file:"$'\n'"$(cat "$work/contents")"
done

for field in "Package=hashpin" "Version=${version}-1" "Section=utils"; do
    value=$(dpkg-deb --field "$deb" "${field%%=*}")
    [[ $value == "${field#*=}" ]] || fail "the package's ${field%%=*} is '$value', not '${field#*=}'"
done
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libc6* ]] || fail "the package's Depends does not name libc6: '$depends'"
# The package is for the architecture asked for, and its dependencies, which
# are of that same architecture, name none (libc6, not libc6:arm64).
[[ $(dpkg-deb --field "$deb" Architecture) == "$arch" ]] ||
    fail "the package's Architecture is '$(dpkg-deb --field "$deb" Architecture)', not '$arch'"
[[ ! $depends =~ :[a-z] ]] || fail "the package's Depends names an architecture: '$depends'"

root="$work/root"
dpkg-deb -x "$deb" "$root"
check_binary "$root/usr/bin/hashpin" "packaged binary"
gzip -dc "$root/usr/share/man/man1/hashpin.1.gz" | cmp -s - "$page" ||
    fail "the packaged manual page differs from $page"
# The example script, as it is in the source tree, and executable.
example="$root/usr/share/doc/hashpin/examples/hashpin-tree"
cmp -s "$example" "$source/contrib/hashpin-tree" && [[ -x $example ]] ||
    fail "the packaged hashpin-tree differs from contrib/hashpin-tree or is not executable"

# The newest changelog entry must be the version that the package carries.
gzip -dc "$root/usr/share/doc/hashpin/changelog.Debian.gz" > "$work/changelog"
entry=$(sed -n '1s/^hashpin (\([^)]*\)) .*/\1/p' "$work/changelog")
[[ $entry == "${version}-1" ]] || fail "changelog.Debian's newest entry is $entry, not ${version}-1"

# lintian checks the package against Debian's policy; errors fail the test,
# and so does any hardening tag, even an informational one, where the build
# is fortified; warnings are shown in the test's output.
if command -v lintian > /dev/null; then
    status=0
    lintian --fail-on error -I "$deb" > "$work/lintian" 2> "$work/lintian.err" || status=$?
    if [[ $status -ne 0 ]] || grep -q '^E: ' "$work/lintian"; then
        fail "lintian reports errors (status $status):"$'\n'"$(cat "$work/lintian" "$work/lintian.err")"
    fi
    if [[ $hardening == fortified ]] && grep -q 'hardening-' "$work/lintian"; then
        fail "lintian finds the program less hardened than it should be:"$'\n'"$(cat "$work/lintian")"
    fi
    cat "$work/lintian"
fi
