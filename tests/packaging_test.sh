#!/usr/bin/env bash
# The manual page renders cleanly, `cmake --install` gives a working program
# and its page, and `cpack -G DEB` gives a package whose binary runs; for a
# static build, `cpack -G TGZ` and `cpack -G RPM` give a tarball and an RPM
# whose program runs.
#
#   usage: packaging_test.sh BUILD_DIR SOURCE_DIR [MODE [ARCH [EMULATOR...]]]
#
# MODE is what the build makes of the program: nothing (plain, the default),
# or a position-independent program with read-only relocations bound at
# start and the stack protector (hardened), and fortified calls too
# (fortified). A static build's program has no loader and needs no shared
# library, and is plain otherwise (static-plain), hardened but not
# position-independent (static), or hardened and position-independent
# (static-pie). A cross build names as well the Debian architecture its
# package must carry (a static build, the processor's name that its tarball
# and RPM carry) and the command that runs its programs (arm64, and
# qemu-aarch64-static with its options); every run of hashpin goes through
# that command.
# The packages are made under umask 077, and every folder in them must still
# be 0755 and every file 0644 (0755 for a program). A .deb's Depends must name
# the newest version of the C library that its programs use, as read from
# them here. A tarball's install.sh must install into a scratch folder and
# remove exactly what it installed.
# Needs groff, man-db, dpkg-deb, binutils and gzip, and for a static build
# tar, rpm and rpmlint; mandoc and lintian are used too when they are
# installed, and an error from lintian or rpmlint fails the test. Nothing is
# installed on the machine: everything goes to a temporary directory that
# is removed at the end.
set -euo pipefail

if [[ $# -lt 2 || ! ${3:-plain} =~ ^(plain|hardened|fortified|static-plain|static|static-pie)$ ]] ||
    [[ $# -eq 4 && ${3} != static* ]]; then
    echo "usage: $0 BUILD_DIR SOURCE_DIR [MODE [ARCH [EMULATOR...]]]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
hardening=${3:-plain}
arch=${4:-$(dpkg --print-architecture)}
emulator=("${@:5}")
page="$source/man/hashpin.1"
tree_page="$source/man/hashpin-tree.1"

fail() {
    echo "packaging_test: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

# --- The manual page -------------------------------------------------------

for manual in "$page" "$tree_page"; do
    lint=$(groff -ww -z -man "$manual" 2>&1)
    [[ -z $lint ]] || fail "groff -ww reports on $manual:"$'\n'"$lint"
    if command -v mandoc > /dev/null; then
        lint=$(mandoc -T lint "$manual" 2>&1) || true
        [[ -z $lint ]] || fail "mandoc -T lint reports on $manual:"$'\n'"$lint"
    fi
    # man-db hides the formatter's warnings unless asked for them.
    MANWIDTH=80 man --warnings -l "$manual" > "$work/$(basename "$manual").txt" 2> "$work/page.err" ||
        fail "man -l failed on $manual"
    [[ ! -s $work/page.err ]] || fail "man -l warns on $manual:"$'\n'"$(cat "$work/page.err")"
    grep -q "^\.TH [A-Z-]* 1 .*\"hashpin $version\"" "$manual" ||
        fail "the manual page $manual's .TH line does not name hashpin $version"
done
cp "$work/hashpin.1.txt" "$work/page.txt"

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

# hashpin-tree's synopsis is its usage text's first two lines.
"${emulator[@]}" "$build/hashpin-tree" --help > "$work/tree-usage" ||
    fail "hashpin-tree --help exited with $?, not 0"
tree_synopsis=$(awk '/^SYNOPSIS$/ { found = 1; next } found && NF == 0 { exit } found { sub(/^ +/, ""); print }' \
    "$work/hashpin-tree.1.txt" | head -n 2)
usage_lines=$(head -n 2 "$work/tree-usage" | tr -d '\r' | sed 's/^usage: //; s/^ *//')
[[ $tree_synopsis == "$usage_lines" ]] ||
    fail "hashpin-tree's manual page's synopsis is:"$'\n'"$tree_synopsis"$'\n'"not its usage:"$'\n'"$usage_lines"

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

# check_tree BIN WHERE: BIN, run as installed (finding the hashpin beside
# it), writes the list of a small tree that one hashpin writes and checks it.
# Under an emulator the hashpin it starts would need the emulator too: there
# it tells its version.
check_tree() {
    local bin=$1 where=$2
    if [[ ${#emulator[@]} -gt 0 ]]; then
        [[ $("${emulator[@]}" "$bin" --version) == "hashpin-tree $version"$'\r' ]] ||
            fail "$where: hashpin-tree --version does not say hashpin-tree $version"
        return
    fi
    local run="$work/tree-run"
    rm -rf "$run"
    mkdir -p "$run/t/sub"
    printf 'abc' > "$run/t/abc"
    printf 'x\r\n' > "$run/t/sub/x"
    (cd "$run" && env -u HASHPIN "$bin" -b -j 2 t > "$run/list" 2> "$run/err") ||
        fail "$where: hashpin-tree -b t failed: $(cat "$run/err")"
    (cd "$run" && "$(dirname "$bin")/hashpin" -b t/abc t/sub/x) | cmp -s - "$run/list" ||
        fail "$where: hashpin-tree's list is not hashpin's: $(od -c "$run/list" | head -n 4)"
    (cd "$run" && env -u HASHPIN "$bin" -c -v list > "$run/out" 2> "$run/err") ||
        fail "$where: hashpin-tree -c failed: $(cat "$run/err")"
    printf 't/abc          OK\r\nt/sub/x        OK\r\n' | cmp -s - "$run/err" ||
        fail "$where: hashpin-tree -c -v wrote: $(od -c "$run/err" | head -n 4)"
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    fail "cmake --install failed:"$'\n'"$(cat "$work/install.log")"
[[ -x $prefix/bin/hashpin ]] || fail "cmake --install gave no bin/hashpin"
[[ -f $prefix/share/man/man1/hashpin.1 ]] || fail "cmake --install gave no share/man/man1/hashpin.1"
cmp -s "$prefix/share/man/man1/hashpin.1" "$page" || fail "the installed manual page differs from $page"
[[ -x $prefix/bin/hashpin-tree ]] || fail "cmake --install gave no bin/hashpin-tree"
cmp -s "$prefix/share/man/man1/hashpin-tree.1" "$tree_page" ||
    fail "cmake --install gave no share/man/man1/hashpin-tree.1 as $tree_page has it"
check_binary "$prefix/bin/hashpin" "installed binary"
check_tree "$prefix/bin/hashpin-tree" "installed hashpin-tree"

# The program needs the C library alone: neither libstdc++ nor the shared libgcc.
# (On 64-bit ARM it names the C library's dynamic loader as well, which holds
# the stack protector's guard.) A static one needs nothing, not even a loader.
static_program() {
    local bin=$1 where=$2
    ! readelf -lW "$bin" | grep -q 'INTERP' || fail "$where names a loader (INTERP): $(readelf -lW "$bin" | grep -A1 INTERP)"
    ! readelf -d "$bin" | grep -q '(NEEDED)' || fail "$where needs shared libraries: $(readelf -d "$bin" | grep NEEDED)"
}
for program in hashpin hashpin-tree; do
    if [[ $hardening == static* ]]; then
        static_program "$prefix/bin/$program" "the installed $program"
    else
        needed=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux-' | tr '\n' ' ')
        [[ $needed == "libc.so.6 " ]] || fail "the installed $program needs more than the C library: $needed"
    fi
done

# The hooks that tests link are not in the program.
hooks=$(nm -C "$build/hashpin" |
    grep -E 'attach_input|allow_join_variants|allow_md5_variants|flush_output' || true)
[[ -z $hooks ]] || fail "the program holds test hooks:"$'\n'"$hooks"

# Hardened as a distribution builds it.
if [[ $hardening == static || $hardening == static-pie ]]; then
    # A static program has no dynamic symbols: the stack protector shows in
    # calls to its failure handler from the program's own (C++) functions;
    # the C library's start-up code holds the handler in any static program.
    bin="$prefix/bin/hashpin"
    if [[ $hardening == static-pie ]]; then
        readelf -h "$bin" | grep -q 'Type: *DYN' || fail "the program is not position-independent (static-pie)"
    fi
    readelf -lW "$bin" | grep -q GNU_RELRO || fail "the program has no read-only relocations (RELRO)"
    readelf -d "$bin" | grep -q 'FLAGS.*BIND_NOW' || fail "the program's relocations are not bound at start (BIND_NOW)"
    objdump=objdump
    [[ $arch != aarch64 ]] || objdump=aarch64-linux-gnu-objdump
    protected=$("$objdump" -d --no-show-raw-insn "$bin" |
        awk '/^[0-9a-f]+ <.*>:$/ { name = $2 } /<__stack_chk_fail>$/ && name ~ /^<_Z/ { print name }' | sort -u)
    [[ -n $protected ]] || fail "the program's own functions have no stack protector"
elif [[ $hardening != plain && $hardening != static-plain ]]; then
    bin="$prefix/bin/hashpin"
    readelf -h "$bin" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
    readelf -lW "$bin" | grep -q GNU_RELRO || fail "the program has no read-only relocations (RELRO)"
    readelf -d "$bin" | grep -q 'FLAGS.*BIND_NOW' || fail "the program's symbols are not bound at start (BIND_NOW)"
    nm -D "$bin" | grep -q ' __stack_chk_fail' || fail "the program has no stack protector"
    if [[ $hardening == fortified ]]; then
        # The copies into the buffers that callers hand the streams
        # (read_input, read_line), which declare their sizes. The streams'
        # reads of a descriptor fill the stream's own buffer, whose room the
        # operating-system seam is not told, so they are not checked calls.
        nm -D "$bin" | grep -q ' __memcpy_chk' || fail "the program's copies into callers' buffers are not fortified"
    fi
fi

# --- The packages' modes ----------------------------------------------------

# modes WHAT: the lines of a package's listing on standard input, each
# beginning with its mode as ls -l writes it and ending with its path: every
# folder drwxr-xr-x, every program (the two, wherever they are, and
# install.sh) -rwxr-xr-x and every other file -rw-r--r--, whatever the umask
# they were made under.
modes() {
    local what=$1 mode path want bad=''
    while read -r mode path; do
        path=${path##* }
        case $mode:$path in
        d*) want=drwxr-xr-x ;;
        *:*/bin/* | *:*/hashpin | *:*/hashpin-tree | *:*/install.sh) want=-rwxr-xr-x ;;
        *) want=-rw-r--r-- ;;
        esac
        [[ ${mode:0:10} == "$want" ]] || bad+="$mode $path (not $want)"$'\n'
    done
    [[ -z $bad ]] || fail "$what, made under umask 077, holds:"$'\n'"$bad"
}

# newest_glibc PROGRAM...: the newest version of glibc that the programs
# need, as 2.N, from their version references.
newest_glibc() {
    local objdump=objdump
    [[ $arch != arm64 ]] || objdump=aarch64-linux-gnu-objdump
    "$objdump" -p "$@" | grep -o 'GLIBC_2\.[0-9]*' | sed 's/^GLIBC_//' | sort -t. -k2,2n | tail -n 1
}

# --- The tarball and the RPM of a static build -----------------------------

if [[ $hardening == static* ]]; then
    # The tarball: one folder, named for the version and the processor, with
    # the two programs, their pages and the same as text, install.sh,
    # VERSION, README.md and LICENSE.
    (cd "$build" && umask 077 && cpack -G TGZ -B "$work/package") > "$work/cpack.log" 2>&1 ||
        fail "cpack -G TGZ failed:"$'\n'"$(cat "$work/cpack.log")"
    folder="hashpin-${version}-${arch}-linux"
    tarball="$work/package/$folder.tar.gz"
    [[ -f $tarball ]] || fail "cpack made no $(basename "$tarball"):"$'\n'"$(ls "$work/package")"
    listing=$(tar -tzf "$tarball" | LC_ALL=C sort | tr '\n' ' ')
    want=""
    for file in LICENSE README.md VERSION hashpin hashpin-tree hashpin-tree.1 hashpin-tree.txt hashpin.1 hashpin.txt \
        install.sh; do
        want+="$folder/$file "
    done
    [[ $listing == "$want" ]] || fail "the tarball holds: $listing"
    tar -tvzf "$tarball" | modes "the tarball"
    mkdir "$work/unpacked"
    tar -xzf "$tarball" -C "$work/unpacked"
    [[ $(< "$work/unpacked/$folder/VERSION") == "$version" ]] ||
        fail "the tarball's VERSION says '$(< "$work/unpacked/$folder/VERSION")', not $version"
    # The manuals as text: plain characters and line feeds alone.
    for manual in hashpin.txt hashpin-tree.txt; do
        for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS; do
            grep -qx "$section" "$work/unpacked/$folder/$manual" || fail "the tarball's $manual has no $section section"
        done
        controls=$(LC_ALL=C tr -d '\n\040-\176' < "$work/unpacked/$folder/$manual" | od -An -c | head -n 3)
        [[ -z $controls ]] || fail "the tarball's $manual holds bytes other than LF and printable ASCII: $controls"
    done
    static_program "$work/unpacked/$folder/hashpin" "the tarball's program"
    check_binary "$work/unpacked/$folder/hashpin" "the tarball's program"
    static_program "$work/unpacked/$folder/hashpin-tree" "the tarball's hashpin-tree"
    check_tree "$work/unpacked/$folder/hashpin-tree" "the tarball's hashpin-tree"
    for file in hashpin.1:man/hashpin.1 hashpin-tree.1:man/hashpin-tree.1 README.md:README.md LICENSE:LICENSE \
        install.sh:cmake/tarball/install.sh; do
        cmp -s "$work/unpacked/$folder/${file%%:*}" "$source/${file#*:}" ||
            fail "the tarball's ${file%%:*} differs from $source/${file#*:}"
    done

    # install.sh into a scratch folder that does not exist yet, and back out:
    # what it says, the files and their modes, and nothing left but folders.
    local_prefix="$work/local"
    status=0
    (cd "$work" && umask 077 && PATH=/usr/bin:/bin "unpacked/$folder/install.sh" --prefix "$local_prefix/") \
        > "$work/install.out" 2> "$work/install.err" || status=$?
    printf -v want '%s\n' "made the folder $local_prefix/bin" "installed $local_prefix/bin/hashpin" \
        "installed $local_prefix/bin/hashpin-tree" "made the folder $local_prefix/share/man/man1" \
        "installed $local_prefix/share/man/man1/hashpin.1" "installed $local_prefix/share/man/man1/hashpin-tree.1" \
        "hashpin $version is installed in $local_prefix" \
        "$local_prefix/bin is not on PATH: add it there to run hashpin by its name"
    [[ $status -eq 0 && $(< "$work/install.out")$'\n' == "$want" ]] ||
        fail "install.sh --prefix exited with $status and said:"$'\n'"$(cat "$work/install.out" "$work/install.err")"
    for file in bin/hashpin bin/hashpin-tree share/man/man1/hashpin.1 share/man/man1/hashpin-tree.1; do
        cmp -s "$local_prefix/$file" "$work/unpacked/$folder/${file##*/}" || fail "install.sh gave no $file as the tarball has it"
    done
    (cd "$local_prefix" && find . -mindepth 1 -exec ls -ld {} +) | modes "the folder install.sh installed in"
    [[ ${#emulator[@]} -gt 0 || $("$local_prefix/bin/hashpin-tree" --version) == "hashpin-tree $version"$'\r' ]] ||
        fail "the installed hashpin-tree --version does not say hashpin-tree $version"
    status=0
    "$work/unpacked/$folder/install.sh" --uninstall --prefix "$local_prefix" > "$work/install.out" 2>&1 || status=$?
    printf -v want 'removed %s\n' "$local_prefix/bin/hashpin" "$local_prefix/bin/hashpin-tree" \
        "$local_prefix/share/man/man1/hashpin.1" "$local_prefix/share/man/man1/hashpin-tree.1"
    [[ $status -eq 0 && $(< "$work/install.out")$'\n' == "$want" ]] ||
        fail "install.sh --uninstall exited with $status and said:"$'\n'"$(cat "$work/install.out")"
    left=$(find "$local_prefix" -not -type d)
    [[ -z $left ]] || fail "install.sh --uninstall left: $left"
    status=0
    "$work/unpacked/$folder/install.sh" --uninstall --prefix "$local_prefix" > "$work/install.out" 2>&1 || status=$?
    [[ $status -eq 1 && $(< "$work/install.out") == "install.sh: hashpin is not installed in $local_prefix: none of its files is there" ]] ||
        fail "install.sh --uninstall of nothing exited with $status and said: $(cat "$work/install.out")"

    # The RPM: for the processor, under the MIT licence, with the two
    # programs, their pages and the licence, and no dependency but rpm's own
    # features; it installs into an empty root, and its programs run from there.
    (cd "$build" && umask 077 && cpack -G RPM -B "$work/package") > "$work/cpack.log" 2>&1 ||
        fail "cpack -G RPM failed:"$'\n'"$(cat "$work/cpack.log")"
    rpm="$work/package/hashpin-${version}-1.${arch}.rpm"
    [[ -f $rpm ]] || fail "cpack made no $(basename "$rpm"):"$'\n'"$(ls "$work/package")"
    fields=$(rpm -qp --queryformat '%{NAME} %{VERSION}-%{RELEASE} %{ARCH} %{LICENSE}' "$rpm")
    [[ $fields == "hashpin ${version}-1 $arch MIT" ]] || fail "the RPM is '$fields', not 'hashpin ${version}-1 $arch MIT'"
    files=$(rpm -qpl "$rpm" | tr '\n' ' ')
    [[ $files == "/usr/bin/hashpin /usr/bin/hashpin-tree /usr/share/licenses/hashpin /usr/share/licenses/hashpin/LICENSE /usr/share/man/man1/hashpin-tree.1.gz /usr/share/man/man1/hashpin.1.gz " ]] ||
        fail "the RPM holds: $files"
    [[ $(rpm -qpL "$rpm") == /usr/share/licenses/hashpin/LICENSE ]] ||
        fail "the RPM marks no licence file: $(rpm -qpL "$rpm")"
    rpm -qplv "$rpm" | awk '{ print $1, $NF }' | modes "the RPM"
    requires=$(rpm -qpR "$rpm" | grep -v '^rpmlib(' || true)
    [[ -z $requires ]] || fail "the RPM depends on more than rpm's features: $requires"
    root="$work/rpm-root"
    mkdir "$root"
    rpm --root "$root" --initdb
    rpm --root "$root" --ignorearch --nodeps -i "$rpm" > "$work/rpm.log" 2>&1 ||
        fail "rpm -i --root failed:"$'\n'"$(cat "$work/rpm.log")"
    static_program "$root/usr/bin/hashpin" "the RPM's program"
    check_binary "$root/usr/bin/hashpin" "the RPM's program"
    static_program "$root/usr/bin/hashpin-tree" "the RPM's hashpin-tree"
    check_tree "$root/usr/bin/hashpin-tree" "the RPM's hashpin-tree"
    gzip -dc "$root/usr/share/man/man1/hashpin.1.gz" | cmp -s - "$page" || fail "the RPM's manual page differs from $page"
    cmp -s "$root/usr/share/licenses/hashpin/LICENSE" "$source/LICENSE" || fail "the RPM's licence differs from LICENSE"
    status=0
    rpmlint -c "$source/cmake/rpm/rpmlint.toml" "$rpm" > "$work/rpmlint" 2>&1 || status=$?
    if [[ $status -ne 0 ]] || grep -q ': E: ' "$work/rpmlint"; then
        fail "rpmlint reports errors (status $status):"$'\n'"$(cat "$work/rpmlint")"
    fi
    grep ': [WE]: ' "$work/rpmlint" || true
    exit 0
fi

# --- The Debian package ----------------------------------------------------

(cd "$build" && umask 077 && cpack -G DEB -B "$work/package") > "$work/cpack.log" 2>&1 ||
    fail "cpack -G DEB failed:"$'\n'"$(cat "$work/cpack.log")"
deb="$work/package/hashpin_${version}-1_${arch}.deb"
[[ -f $deb ]] || fail "cpack made no $(basename "$deb"):"$'\n'"$(ls "$work/package")"

dpkg-deb --contents "$deb" > "$work/contents"
modes "the package" < "$work/contents"
for file in ./usr/bin/hashpin ./usr/bin/hashpin-tree ./usr/share/man/man1/hashpin.1.gz \
    ./usr/share/man/man1/hashpin-tree.1.gz ./usr/share/doc/hashpin/copyright ./usr/share/doc/hashpin/changelog.Debian.gz; do
    grep -q " $file\$" "$work/contents" || fail "the package lacks $file:"$'\n'"$(cat "$work/contents")"
done

for field in "Package=hashpin" "Version=${version}-1" "Section=utils"; do
    value=$(dpkg-deb --field "$deb" "${field%%=*}")
    [[ $value == "${field#*=}" ]] || fail "the package's ${field%%=*} is '$value', not '${field#*=}'"
done
depends=$(dpkg-deb --field "$deb" Depends)
# The package is for the architecture asked for, and its dependencies, which
# are of that same architecture, name none (libc6, not libc6:arm64).
[[ $(dpkg-deb --field "$deb" Architecture) == "$arch" ]] ||
    fail "the package's Architecture is '$(dpkg-deb --field "$deb" Architecture)', not '$arch'"
[[ ! $depends =~ :[a-z] ]] || fail "the package's Depends names an architecture: '$depends'"

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The C library's version that the packaged programs need, no older and no
# newer (they need the C library alone: checked above).
newest=$(newest_glibc "$root/usr/bin/hashpin" "$root/usr/bin/hashpin-tree")
[[ -n $newest ]] || fail "the packaged programs name no version of glibc"
[[ $depends == "libc6 (>= $newest)" ]] || fail "the package's Depends is '$depends', not 'libc6 (>= $newest)'"
check_binary "$root/usr/bin/hashpin" "packaged binary"
gzip -dc "$root/usr/share/man/man1/hashpin.1.gz" | cmp -s - "$page" ||
    fail "the packaged manual page differs from $page"
check_tree "$root/usr/bin/hashpin-tree" "packaged hashpin-tree"
gzip -dc "$root/usr/share/man/man1/hashpin-tree.1.gz" | cmp -s - "$tree_page" ||
    fail "the packaged manual page of hashpin-tree differs from $tree_page"

# The newest changelog entry must be the version that the package carries.
gzip -dc "$root/usr/share/doc/hashpin/changelog.Debian.gz" > "$work/changelog"
entry=$(sed -n '1s/^hashpin (\([^)]*\)) .*/\1/p' "$work/changelog")
[[ $entry == "${version}-1" ]] || fail "changelog.Debian's newest entry is $entry, not ${version}-1"

# lintian checks the package against Debian's policy; errors fail the test,
# and so does any hardening tag, even an informational one, where the build
# is fortified, but one: lintian counts as fortified only the functions of
# its list, which leaves memcpy out, so the program's fortified copies
# (checked above) earn it hardening-no-fortify-functions all the same.
# Warnings are shown in the test's output.
if command -v lintian > /dev/null; then
    status=0
    lintian --fail-on error -I "$deb" > "$work/lintian" 2> "$work/lintian.err" || status=$?
    if [[ $status -ne 0 ]] || grep -q '^E: ' "$work/lintian"; then
        fail "lintian reports errors (status $status):"$'\n'"$(cat "$work/lintian" "$work/lintian.err")"
    fi
    if [[ $hardening == fortified ]] && grep 'hardening-' "$work/lintian" | grep -vq 'hardening-no-fortify-functions'; then
        fail "lintian finds the program less hardened than it should be:"$'\n'"$(cat "$work/lintian")"
    fi
    cat "$work/lintian"
fi
