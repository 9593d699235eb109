#!/usr/bin/env bash
# Two builds of the same commit, made in two folders, give the same packages
# byte for byte: the Debian package and, with "zip", the Windows zip too.
#
#   usage: tests/reproducible.sh SOURCE_DIR [zip]
#
# The last commit of SOURCE_DIR (its uncommitted changes are not in it) is
# cloned into two folders of different depths, and the program alone and its
# package are built in each, with nothing in the environment that the
# packages take their times from (SOURCE_DATE_EPOCH unset). Run by CI rather
# than by CTest, since it builds everything twice; "zip" needs MinGW-w64.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ${2:-zip} != zip ]]; then
    echo "usage: $0 SOURCE_DIR [zip]" >&2
    exit 2
fi
source=$(cd "$1" && pwd)
zip=${2:-}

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
    cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DHASHPIN_TESTS=OFF > "$1/log" 2>&1
    cmake --build "$src/build" -j2 >> "$1/log" 2>&1
    (cd "$src/build" && cpack -G DEB) >> "$1/log" 2>&1
    if [[ -n $zip ]]; then
        cmake -S "$src" -B "$src/build-windows" -DCMAKE_BUILD_TYPE=Release -DHASHPIN_TESTS=OFF \
            -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" >> "$1/log" 2>&1
        cmake --build "$src/build-windows" -j2 >> "$1/log" 2>&1
        (cd "$src/build-windows" && cpack -G ZIP) >> "$1/log" 2>&1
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
for pattern in "${packages[@]}"; do
    first=$(compgen -G "$work/a/src/$pattern") || fail "no $pattern in the first build"
    second=$(compgen -G "$work/b/one/folder/deeper/src/$pattern") || fail "no $pattern in the second build"
    cmp "$first" "$second" > /dev/null ||
        fail "$(basename "$first") differs between two builds of the same commit:"$'\n'"$(cmp -l "$first" "$second" | head -n 5)"
    echo "reproducible: $(basename "$first") is the same in both builds"
done
