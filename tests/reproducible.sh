#!/usr/bin/env bash
# Two builds of the same commit, made in two folders, give the same packages
# byte for byte: the Debian package; with "zip", the Windows zip too; with
# "static", the tarballs and RPMs of the static x86-64 and 64-bit ARM
# programs too; with "release", everything that tools/release makes, from
# two runs of it, the first run's files kept in KEEP when it is named.
#
#   usage: tests/reproducible.sh SOURCE_DIR [zip] [static]
#          tests/reproducible.sh SOURCE_DIR release [KEEP]
#
# The last commit of SOURCE_DIR (its uncommitted changes are not in it) is
# cloned into two folders of different depths, and the program alone and its
# packages are built in each (or tools/release run in each), with nothing in
# the environment that the packages take their times from (SOURCE_DATE_EPOCH
# unset). Run by hand or by CI rather than by CTest, since it builds
# everything twice: CI runs "release", which covers the others (and keeps
# its files for tests/downloads_test.sh); "zip" needs MinGW-w64, "static"
# musl and rpm, "release" all of them.
set -euo pipefail

usage() {
    echo "usage: $0 SOURCE_DIR [zip] [static] | SOURCE_DIR release [KEEP]" >&2
    exit 2
}
[[ $# -ge 1 ]] || usage
source=$(cd "$1" && pwd)
shift
zip=
static=
release=
keep=
case "$*" in
"" | zip | static | "zip static") [[ $* != *zip* ]] || zip=zip; [[ $* != *static* ]] || static=static ;;
release) release=release ;;
release\ *)
    [[ $# -eq 2 ]] || usage
    release=release
    mkdir -p "$2"
    keep=$(cd "$2" && pwd)
    [[ -z $(ls -A "$keep") ]] || { echo "reproducible: $keep is not empty" >&2; exit 2; }
    ;;
*) usage ;;
esac

fail() {
    echo "reproducible: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SOURCE_DATE_EPOCH

# build FOLDER: clones the commit into FOLDER/src and makes its packages there.
build() {
    local src=$1/src
    git clone --quiet "$source" "$src"
    if [[ -n $release ]]; then
        "$src/tools/release" "$1/out" > "$1/log" 2>&1
        return
    fi
    cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DHASHPIN_TESTS=OFF > "$1/log" 2>&1
    cmake --build "$src/build" -j2 >> "$1/log" 2>&1
    (cd "$src/build" && cpack -G DEB) >> "$1/log" 2>&1
    if [[ -n $zip ]]; then
        cmake -S "$src" -B "$src/build-windows" -DCMAKE_BUILD_TYPE=Release -DHASHPIN_TESTS=OFF \
            -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" >> "$1/log" 2>&1
        cmake --build "$src/build-windows" -j2 >> "$1/log" 2>&1
        (cd "$src/build-windows" && cpack -G ZIP) >> "$1/log" 2>&1
    fi
    if [[ -n $static ]]; then
        local arch
        for arch in x86_64 aarch64; do
            cmake -S "$src" -B "$src/build-$arch-linux" -DCMAKE_BUILD_TYPE=Release -DHASHPIN_TESTS=OFF \
                -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$arch-linux-musl.cmake" >> "$1/log" 2>&1
            cmake --build "$src/build-$arch-linux" -j2 >> "$1/log" 2>&1
            (cd "$src/build-$arch-linux" && cpack -G "TGZ;RPM") >> "$1/log" 2>&1
        done
    fi
}

for folder in "$work/a" "$work/b/one/folder/deeper"; do
    mkdir -p "$folder"
    build "$folder" || fail "the build in $folder failed:"$'\n'"$(tail -n 30 "$folder/log")"
    # Apart in time, so that a time taken from the clock shows.
    sleep 2
done

packages=("build/hashpin_*.deb")
[[ -z $zip ]] || packages+=("build-windows/hashpin-*-win64.zip")
if [[ -n $static ]]; then
    for arch in x86_64 aarch64; do
        packages+=("build-$arch-linux/hashpin-*-$arch-linux.tar.gz" "build-$arch-linux/hashpin-*.$arch.rpm")
    done
fi
if [[ -n $release ]]; then
    mapfile -t packages < <(cd "$work/a/out" && ls | sed 's|^|../out/|')
    ((${#packages[@]} == 9)) || fail "the first run of tools/release made ${#packages[@]} files, not 9"
fi
for pattern in "${packages[@]}"; do
    first=$(compgen -G "$work/a/src/$pattern") || fail "no $pattern in the first build"
    second=$(compgen -G "$work/b/one/folder/deeper/src/$pattern") || fail "no $pattern in the second build"
    cmp "$first" "$second" > /dev/null ||
        fail "$(basename "$first") differs between two builds of the same commit:"$'\n'"$(cmp -l "$first" "$second" | head -n 5)"
    echo "reproducible: $(basename "$first") is the same in both builds"
done
[[ -z $keep ]] || { cp "$work/a/out/"* "$keep/" && echo "reproducible: the first run's files are in $keep"; }
