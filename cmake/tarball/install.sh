#!/bin/sh
# Installs hashpin and hashpin-tree from the folder this script is in, and
# removes them again:
#
#   ./install.sh [--prefix DIR]               DIR/bin/hashpin, DIR/bin/hashpin-tree,
#                                             DIR/share/man/man1/hashpin.1 and hashpin-tree.1
#   ./install.sh --uninstall [--prefix DIR]   those four files removed
#
# DIR is /usr/local unless --prefix names another (~/.local for one user).
# Each file written or removed, and each folder made, is said; nothing else
# is touched (a folder that install made stays). Needs a POSIX shell, cat,
# cp, chmod, mkdir, mv and rm alone: busybox's are enough.
set -eu
# Folders and files that every user may read, whatever the caller's umask.
umask 022

usage() {
    echo "usage: ./install.sh [--prefix DIR] | ./install.sh --uninstall [--prefix DIR]"
}
fail() {
    echo "install.sh: $*" >&2
    exit 1
}

prefix=/usr/local
uninstall=
while [ $# -gt 0 ]; do
    case $1 in
    --prefix)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        prefix=$2
        shift 2
        ;;
    --prefix=*)
        prefix=${1#--prefix=}
        shift
        ;;
    --uninstall)
        uninstall=yes
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        { echo "install.sh: unknown argument $1"; usage; } >&2
        exit 2
        ;;
    esac
done
[ -n "$prefix" ] || fail "--prefix names no folder"
# A trailing slash would double in the names said.
while [ "$prefix" != / ] && [ "${prefix%/}" != "$prefix" ]; do prefix=${prefix%/}; done

here=$(dirname "$0")
# (Nothing here needs /dev: an empty root being set up may have none.)
version=
[ ! -f "$here/VERSION" ] || version=$(cat "$here/VERSION")

# What is installed, as FOLDER/NAME MODE pairs below DIR.
files="bin/hashpin 755
bin/hashpin-tree 755
share/man/man1/hashpin.1 644
share/man/man1/hashpin-tree.1 644"

if [ -n "$uninstall" ]; then
    removed=0
    echo "$files" | {
        while read -r file mode; do
            if [ -e "$prefix/$file" ] || [ -L "$prefix/$file" ]; then
                rm -f "$prefix/$file" || fail "can't remove $prefix/$file"
                echo "removed $prefix/$file"
                removed=$((removed + 1))
            fi
        done
        [ "$removed" -gt 0 ] || fail "hashpin is not installed in $prefix: none of its files is there"
    }
    exit 0
fi

for file in hashpin hashpin-tree hashpin.1 hashpin-tree.1; do
    [ -f "$here/$file" ] || fail "no $file beside install.sh in $here: run it from the unpacked folder"
done
# A program that cannot run here is said, but installed all the same: DIR
# may be another system's (a root being made for another processor).
if ! said=$("$here/hashpin-tree" --version 2>&1) || [ -z "$said" ]; then
    echo "install.sh: note: hashpin-tree does not run here (is this the download for this processor?)" >&2
fi

echo "$files" | while read -r file mode; do
    source="$here/${file##*/}"
    target="$prefix/$file"
    folder=${target%/*}
    if [ ! -d "$folder" ]; then
        mkdir -p "$folder" || fail "can't make the folder $folder"
        echo "made the folder $folder"
    fi
    # Copied beside the target and renamed over it, so that a hashpin that
    # is running meanwhile keeps its own file.
    cp "$source" "$target.install-new" || fail "can't write $target.install-new"
    chmod "$mode" "$target.install-new" || fail "can't set the mode of $target.install-new"
    mv -f "$target.install-new" "$target" || fail "can't rename $target.install-new to $target"
    echo "installed $target"
done
echo "hashpin ${version:-(version unknown)} is installed in $prefix"
case ":${PATH:-}:" in
*":$prefix/bin:"*) ;;
*) echo "$prefix/bin is not on PATH: add it there to run hashpin by its name" ;;
esac
