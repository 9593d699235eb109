#!/usr/bin/env bash
# A new user's first steps with each download of a release, as README.md
# gives them, taken from the release's own files (tools/release OUT). Each
# command is written here as README.md has it, checked to be there line for
# line, and run where that user runs it:
#
#   usage: downloads_test.sh SOURCE_DIR OUT [--debian]
#
#  - each tarball on a root that holds busybox alone (busybox-static): the
#    download checked against SHA256SUMS and MD5SUMS with busybox's tools,
#    unpacked, installed by install.sh into /usr/local and then into
#    ~/.local, its version told, the quick start, the download checked again
#    with the hashpin just installed, and each install removed again, leaving
#    no file behind. The 64-bit ARM programs run there under
#    qemu-aarch64-static, copied into the root.
#  - each RPM installed with rpm --root into an empty root (its programs are
#    static, and run there by chroot), queried, and removed;
#  - the zip unpacked, and README.txt's cmd commands (README.md's section
#    for Windows) run by wine's cmd with the zip's own programs
#    (recipes_test.sh's cmd part, in a wine prefix of its own);
#  - with --debian, the amd64 .deb installed by apt-get into a fresh Debian
#    12 root that debootstrap makes (package debootstrap; it needs Debian's
#    mirror, and took 22 seconds here), its version told, its program run,
#    and removed again. (The arm64 .deb would need an arm64 root: its
#    packaging test installs and runs it under qemu instead.)
#
# Runs as root (chroot) on Debian 12 with busybox-static, rpm, wine and
# qemu-user-static. Everything happens in a temporary folder that is removed
# at the end.
set -euo pipefail

usage() {
    echo "usage: $0 SOURCE_DIR OUT [--debian]" >&2
    exit 2
}
[[ $# -eq 2 || ($# -eq 3 && $3 == --debian) ]] || usage
source=$(cd "$1" && pwd)
release=$(cd "$2" && pwd)
debian=${3:-}
readme="$source/README.md"

fail() {
    echo "downloads_test: $*" >&2
    exit 1
}

version=$(sed -n 's/^project(hashpin VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[[ -n $version ]] || fail "no version in $source/CMakeLists.txt"

work=$(mktemp -d)
wine_prefix=
cleanup() {
    [[ -z $wine_prefix ]] || "$source/tests/wine-server" stop "$wine_prefix" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# in_readme and expect.
# shellcheck source=tests/readme_lines.sh
source "$(dirname "${BASH_SOURCE[0]}")/readme_lines.sh"

# README.md's commands, for the x86-64 tarball; for another download its
# name takes the place of that one's.
tarball_x86="hashpin-$version-x86_64-linux.tar.gz"
sha_line="grep -F ' $tarball_x86' SHA256SUMS | sha256sum -c -"
md5_line="grep -F '*$tarball_x86' MD5SUMS | tr -d '\\r' | md5sum -c -"
hashpin_line="grep -F '*$tarball_x86' MD5SUMS | hashpin -c"
unpack_line="tar -xzf $tarball_x86"
cd_line="cd ${tarball_x86%.tar.gz}"
install_line='./install.sh                    # as root; or ./install.sh --prefix ~/.local'
version_line="hashpin-tree --version          # the version installed: hashpin-tree $version"
uninstall_line='./install.sh --uninstall        # removes the files that ./install.sh wrote (give the same --prefix)'
quick_lines="hashpin -b disk.iso photos.tar.gz > release.md5   # the digests of the files' exact bytes
hashpin -c release.md5                            # later: silence and status 0 mean every file matches"
for line in "$sha_line" "$md5_line" "$hashpin_line" "$unpack_line" "$cd_line" "$install_line" "$version_line" \
    "$uninstall_line" "$quick_lines"; do
    in_readme "$line"
done

# --- The tarballs, on a root with busybox alone --------------------------------

# in_root ROOT COMMANDS: COMMANDS run by busybox's sh as root in ROOT, from
# /root, with a plain environment; their output in out (standard error
# after standard output) and their status in status.
in_root() {
    status=0
    out=$(chroot "$1" /bin/sh -c "cd /root && $2" < /dev/null 2>&1) || status=$?
}

# installed PREFIX [NOTE]: the lines that install.sh says for PREFIX (which
# holds neither bin nor share/man/man1 yet), and NOTE after them; removed
# PREFIX, those that install.sh --uninstall says.
installed() {
    printf '%s\n' "made the folder $1/bin" "installed $1/bin/hashpin" "installed $1/bin/hashpin-tree" \
        "made the folder $1/share/man/man1" "installed $1/share/man/man1/hashpin.1" \
        "installed $1/share/man/man1/hashpin-tree.1" "hashpin $version is installed in $1" ${2:+"$2"}
}
removed() {
    printf 'removed %s\n' "$1/bin/hashpin" "$1/bin/hashpin-tree" "$1/share/man/man1/hashpin.1" \
        "$1/share/man/man1/hashpin-tree.1"
}

busybox_root() {
    local arch=$1 emulator=${2:-}
    local tarball="hashpin-$version-$arch-linux.tar.gz" root="$work/busybox-$arch"
    local folder=${tarball%.tar.gz}
    mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,root,tmp}
    chmod 1777 "$root/tmp"
    cp "$(command -v busybox)" "$root/bin/busybox"
    chroot "$root" /bin/busybox --install -s
    cp "$release/$tarball" "$release/SHA256SUMS" "$release/MD5SUMS" "$root/root/"
    # The programs as a user runs them, or through the emulator.
    local run=''
    if [[ -n $emulator ]]; then
        cp "$(command -v "$emulator")" "$root/bin/"
        run="$emulator -cpu cortex-a53 /usr/local/bin/"
    fi
    local lines
    env_path='export PATH=/usr/local/bin:/bin:/sbin:/usr/bin:/usr/sbin HOME=/root; '

    in_root "$root" "$env_path${sha_line//$tarball_x86/$tarball}"
    expect "busybox, $arch: $sha_line" "$out|$status" "$tarball: OK|0"
    in_root "$root" "$env_path${md5_line//$tarball_x86/$tarball}"
    expect "busybox, $arch: $md5_line" "$out|$status" "$tarball: OK|0"

    lines="${unpack_line//$tarball_x86/$tarball}"$'\n'"cd $folder"$'\n'"$install_line"
    in_root "$root" "$env_path$lines"
    local note=''
    [[ -z $emulator ]] || note="install.sh: note: hashpin-tree does not run here (is this the download for this processor?)"
    expect "busybox, $arch: unpacked and installed" "$out|$status" "${note:+$note$'\n'}$(installed /usr/local)|0"
    in_root "$root" "cat $folder/VERSION"
    expect "busybox, $arch: VERSION" "$out|$status" "$version|0"

    in_root "$root" "$env_path${run}$version_line"
    expect "busybox, $arch: $version_line" "$out|$status" "hashpin-tree $version\\r|0"
    if [[ -z $emulator ]]; then
        # The quick start, and the download checked with the hashpin that
        # is now trusted.
        printf '\r\n\032iso' > "$root/root/disk.iso"
        printf 'tar\r\n' > "$root/root/photos.tar.gz"
        in_root "$root" "$env_path$quick_lines"
        expect "busybox: the quick start" "$out|$status|$(< "$root/root/release.md5")" \
            "|0|$(cd "$root/root" && md5sum -b disk.iso photos.tar.gz | sed 's/$/\r/')"
        in_root "$root" "$env_path$hashpin_line"
        expect "busybox: $hashpin_line" "$out|$status" "|0"
    fi

    in_root "$root" "$env_path cd $folder && $uninstall_line"
    expect "busybox, $arch: $uninstall_line" "$out|$status" "$(removed /usr/local)|0"
    in_root "$root" "${env_path}command -v hashpin"
    expect "busybox, $arch: hashpin, uninstalled" "$out|$status" "|127"

    # For one user alone, in a ~/.local that is not there yet, and not on PATH.
    in_root "$root" "$env_path cd $folder && ./install.sh --prefix ~/.local"
    expect "busybox, $arch: ./install.sh --prefix ~/.local" "$out|$status" \
        "${note:+$note$'\n'}$(installed /root/.local "/root/.local/bin is not on PATH: add it there to run hashpin by its name")|0"
    in_root "$root" "${env_path}PATH=~/.local/bin:\$PATH; ${run//\/usr\/local/\/root\/.local}hashpin-tree --version"
    expect "busybox, $arch: hashpin-tree --version from ~/.local" "$out|$status" "hashpin-tree $version\\r|0"
    in_root "$root" "$env_path cd $folder && ./install.sh --uninstall --prefix ~/.local"
    expect "busybox, $arch: ./install.sh --uninstall --prefix ~/.local" "$out|$status" "$(removed /root/.local)|0"

    local left
    left=$(cd "$root" && find usr/local root/.local -not -type d)
    [[ -z $left ]] || fail "busybox, $arch: the uninstalls left: $left"
}

busybox_root x86_64
busybox_root aarch64 qemu-aarch64-static
echo "downloads_test: the tarballs on a busybox root: checked, installed, told their version, uninstalled"

# --- The RPMs, with rpm --root ----------------------------------------------

rpm_query_line="rpm -q hashpin                             # the version installed: hashpin-$version-1.x86_64"
in_readme "$rpm_query_line"
for arch in x86_64 aarch64; do
    rpm="hashpin-$version-1.$arch.rpm" root="$work/rpm-$arch"
    mkdir "$root"
    rpm --root "$root" --initdb
    # (README.md's dnf and zypper stand for rpm -i here; rpm -i is what they do.)
    rpm --root "$root" --ignorearch -i "$release/$rpm" > "$work/rpm.log" 2>&1 ||
        fail "$rpm: rpm -i into an empty root failed: $(cat "$work/rpm.log")"
    expect "$rpm: rpm -q hashpin" "$(rpm --root "$root" -q hashpin)" "hashpin-$version-1.$arch"
    run=()
    if [[ $arch == aarch64 ]]; then
        cp "$(command -v qemu-aarch64-static)" "$root/"
        run=(/qemu-aarch64-static -cpu cortex-a53)
    fi
    expect "$rpm: hashpin-tree --version" "$(chroot "$root" "${run[@]}" /usr/bin/hashpin-tree --version)" \
        "hashpin-tree $version\r"
    cmp -s "$root/usr/share/licenses/hashpin/LICENSE" "$source/LICENSE" || fail "$rpm: no licence installed"
    rpm --root "$root" -e hashpin > "$work/rpm.log" 2>&1 || fail "$rpm: rpm -e hashpin failed: $(cat "$work/rpm.log")"
    left=$(cd "$root" && find usr -not -type d)
    [[ -z $left ]] || fail "$rpm: rpm -e left: $left"
done
echo "downloads_test: the RPMs in an empty root: installed, queried, run, removed"

# --- The zip, under wine ------------------------------------------------------

zip="hashpin-$version-win64.zip"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$release/$zip")
wine_prefix="$work/wine-prefix"
"$source/tests/wine-server" start "$wine_prefix"
bash "$source/tests/recipes_test.sh" "$readme" cmd "$source/tests/wine-run" "$wine_prefix" \
    "$work/zip/hashpin-$version-win64/hashpin.exe" || fail "$zip: README.txt's cmd commands"
expect "$zip: hashpin-tree --version" \
    "$("$source/tests/wine-run" "$wine_prefix" "$work/zip/hashpin-$version-win64/hashpin-tree.exe" --version)" \
    "hashpin-tree $version\r"
echo "downloads_test: the zip under wine: README.txt's cmd commands with its own programs"

# --- The .deb, in a fresh Debian root -----------------------------------------

if [[ -n $debian ]]; then
    deb="hashpin_${version}-1_amd64.deb" root="$work/debian"
    apt_line="apt-get install ./$deb   # installs hashpin, hashpin-tree and their manual pages"
    query_line="dpkg-query -W hashpin                         # the version installed: hashpin $version-1"
    remove_line='apt-get remove hashpin                        # uninstalls them'
    for line in "$apt_line" "$query_line" "$remove_line"; do in_readme "$line"; done
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian > "$work/debootstrap.log" 2>&1 ||
        fail "debootstrap failed: $(tail -n 20 "$work/debootstrap.log")"
    cp "$release/$deb" "$root/root/"
    # debian_root COMMAND [ANSWER]: COMMAND run as root in the Debian root,
    # with ANSWER typed to what it asks.
    debian_root() {
        status=0
        out=$(printf '%s\n' "${2:-}" | chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            sh -c "cd /root && $1" 2>&1) || status=$?
    }
    debian_root "$apt_line"
    [[ $status -eq 0 ]] || fail "Debian: $apt_line:"$'\n'"$out"
    debian_root "$query_line"
    expect "Debian: $query_line" "$out|$status" "hashpin\t$version-1|0"
    debian_root 'hashpin-tree --version'
    expect "Debian: hashpin-tree --version" "$out|$status" "hashpin-tree $version\r|0"
    debian_root 'printf abc > abc && hashpin -b abc'
    expect "Debian: hashpin -b" "$out|$status" "900150983cd24fb0d6963f7d28e17f72 *abc\r|0"
    # (apt-get asks whether to go on, as it does when it removes a package.)
    debian_root "$remove_line" Y
    [[ $status -eq 0 && ! -e $root/usr/bin/hashpin ]] || fail "Debian: $remove_line:"$'\n'"$out"
    echo "downloads_test: the .deb in a fresh Debian root: installed, queried, run, removed"
fi
