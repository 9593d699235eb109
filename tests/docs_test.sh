#!/usr/bin/env bash
# The facts that the docs and the packages' texts repeat from CMakeLists.txt
# are the ones it holds, and README.md's set-up commands are where CI finds
# them:
#
#   usage: docs_test.sh SOURCE_DIR VERSION HOMEPAGE
#
# VERSION and HOMEPAGE are the project's (project() in CMakeLists.txt). Every
# version that README.md, docs/ and the manual pages give for hashpin (in a
# file name, "hashpin-tree 1.2.3", a manual page's header) is VERSION; the
# newest entries of the Debian and RPM changelogs are VERSION; the Windows
# README's template writes none by hand; README.md names HOMEPAGE. Each of
# README.md's marks "<!-- set-up: build and run -->" and "<!-- set-up: build
# and test -->" stands once, right before a fenced block of one line, which
# .ci/run runs.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 SOURCE_DIR VERSION HOMEPAGE" >&2
    exit 2
fi
source=$1 version=$2 homepage=$3
cd "$source"

fail() {
    echo "docs_test: $*" >&2
    exit 1
}

# Versions written next to hashpin's names: hashpin-1.2.3, hashpin_1.2.3,
# hashpin 1.2.3, hashpin-tree 1.2.3 and the like.
stray=$(grep -noE 'hashpin(-tree)?[-_ ][0-9]+\.[0-9]+\.[0-9]+' README.md docs/*.md man/*.1 |
    grep -vE "[-_ ]$version\$" || true)
[[ -z $stray ]] || fail "versions other than $version:"$'\n'"$stray"
count=$(grep -oE "hashpin[-_]$version" README.md | wc -l)
((count > 0)) || fail "README.md names no download of version $version"
for page in man/*.1; do
    grep -q "^\.TH [A-Z-]* 1 .*\"hashpin $version\"" "$page" || fail "$page's .TH line does not name hashpin $version"
done
entry=$(sed -n '1s/^hashpin (\([^)]*\)) .*/\1/p' cmake/deb/changelog)
[[ $entry == "$version-1" ]] || fail "cmake/deb/changelog's newest entry is $entry, not $version-1"
entry=$(sed -n '1s/^\* .* - \([^ ]*\)$/\1/p' cmake/rpm/changelog)
[[ $entry == "$version-1" ]] || fail "cmake/rpm/changelog's newest entry is $entry, not $version-1"
! grep -nE '[0-9]+\.[0-9]+\.[0-9]+' cmake/windows/README.txt.in ||
    fail "cmake/windows/README.txt.in writes a version by hand (the lines above): it has @VERSION@"

grep -qF "<$homepage>" README.md || fail "README.md does not name the project's page, $homepage"

for mark in "build and run" "build and test"; do
    [[ $(grep -cxF "<!-- set-up: $mark -->" README.md) -eq 1 ]] ||
        fail "README.md has not one mark '<!-- set-up: $mark -->'"
    block=$(awk -v mark="<!-- set-up: $mark -->" '
        found == 0 && $0 == mark { found = 1; next }
        found == 1 { if ($0 != "```sh") exit; found = 2; next }
        found == 2 { if ($0 == "```") exit; print }' README.md)
    [[ -n $block && $block != *$'\n'* ]] ||
        fail "README.md's mark '$mark' is not right before a fenced block of one line"
done

# The docs that README.md and the others point to are there.
for doc in $(grep -ohE 'docs/[a-z-]+\.md|`[a-z-]+\.md`' README.md docs/*.md | tr -d '`' | sort -u); do
    [[ -f $doc || -f docs/$doc ]] || fail "a doc points to $doc, which is not there"
done
echo "docs_test: the version, the page and the set-up marks are as CMakeLists.txt and .ci/run have them"
