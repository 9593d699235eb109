#!/usr/bin/env bash
# hashpin-tree -S: the parts run through GNU parallel over ssh give, byte for
# byte, what one hashpin run gives (updates and audits: what the same run
# gives here), and a host that cannot do its part ends the run with status 2
# and a message that names it:
#
#   usage: tree_ssh_test.sh HASHPIN_TREE HASHPIN
#
# It starts an sshd of its own on 127.0.0.1 (a free port, its own host key,
# one key pair, no password, no forwarding, nothing else), reached as the
# hosts "one" and "two"; "down" is a port where nothing listens and
# "refuses" a login with a key that sshd does not take. It exits with 77
# (skipped) and the reason where sshd or parallel is missing or sshd does not
# start. Everything happens in a temporary folder that is removed at the end.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 HASHPIN_TREE HASHPIN" >&2; exit 2; }
tree=$(realpath "$1")
hashpin=$(realpath "$2")

fail() {
    echo "tree_ssh_test: $*" >&2
    exit 1
}
skip() {
    echo "tree_ssh_test: skipped: $*"
    exit 77
}

work=$(mktemp -d)
sshd_pid=''
finish() {
    if [[ -n $sshd_pid ]]; then
        kill "$sshd_pid" 2> /dev/null || true
        wait "$sshd_pid" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
mkdir "$work/tmp" "$work/bin"
export TMPDIR="$work/tmp"
export LC_ALL=C
# The hashpin of every host, under the name that begins its messages.
ln -s "$hashpin" "$work/bin/hashpin"
export HASHPIN="$work/bin/hashpin"

start_sshd() {
    local sshd=/usr/sbin/sshd dir="$work/ssh" port
    [[ -x $sshd ]] || skip "no $sshd (Debian package openssh-server)"
    command -v ssh > /dev/null || skip "no ssh (Debian package openssh-client)"
    command -v parallel > /dev/null || skip "no GNU parallel (Debian package parallel)"
    # Run as root, sshd wants its privilege separation folder, which the
    # package's service makes when it starts.
    if [[ $(id -u) -eq 0 && ! -d /run/sshd ]]; then
        mkdir -m 0755 /run/sshd || skip "cannot make /run/sshd"
    fi
    mkdir "$dir"
    ssh-keygen -q -t ed25519 -N '' -C host -f "$dir/host_key"
    ssh-keygen -q -t ed25519 -N '' -C user -f "$dir/key"
    ssh-keygen -q -t ed25519 -N '' -C stranger -f "$dir/stranger"
    cp "$dir/key.pub" "$dir/authorized_keys"
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        cat > "$dir/sshd_config" << EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $(id -un)
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
AllowTcpForwarding no
AllowStreamLocalForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PermitTunnel no
PermitUserRC no
PermitUserEnvironment no
EOF
        "$sshd" -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
        sshd_pid=$!
        cat > "$dir/config" << EOF
Host one two refuses
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentitiesOnly yes
  BatchMode yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  LogLevel ERROR
Host one two
  IdentityFile $dir/key
Host refuses
  IdentityFile $dir/stranger
Host down
  HostName 127.0.0.1
  Port 1
  BatchMode yes
  LogLevel ERROR
EOF
        echo "[127.0.0.1]:$port $(cut -d ' ' -f 1,2 "$dir/host_key.pub")" > "$dir/known_hosts"
        local i
        for i in $(seq 1 50); do
            kill -0 "$sshd_pid" 2> /dev/null || break
            ssh -F "$dir/config" one true 2> /dev/null && return 0
            sleep 0.1
        done
        kill "$sshd_pid" 2> /dev/null || true
        wait "$sshd_pid" 2> /dev/null || true
        sshd_pid=''
    done
    skip "sshd did not start: $(tail -n 3 "$dir/sshd.log")"
}

# run NAME COMMAND...: the command's standard output, standard error and
# status in NAME.out, NAME.err and NAME.status.
run() {
    local name=$1 status=0
    shift
    "$@" > "$work/$name.out" 2> "$work/$name.err" || status=$?
    echo "$status" > "$work/$name.status"
    [[ -z $(ls -A "$TMPDIR") ]] || fail "$* left $(ls -A "$TMPDIR") in its temporary folder"
}

# same WHAT A B: the runs A and B wrote the same bytes and ended alike.
same() {
    local what=$1 a=$2 b=$3 part
    for part in out err status; do
        cmp -s "$work/$a.$part" "$work/$b.$part" ||
            fail "$what: $part differs:"$'\n'"$(diff <(cat -v "$work/$a.$part") <(cat -v "$work/$b.$part"))"
    done
}

# failed WHAT NAME TEXT: run NAME ended with status 2 and said TEXT.
failed() {
    [[ $(cat "$work/$2.status") == 2 ]] || fail "$1: status $(cat "$work/$2.status"), not 2"
    grep -qF -- "$3" "$work/$2.err" || fail "$1: no '$3' in what it said:"$'\n'"$(cat -v "$work/$2.err")"
}

start_sshd
export PARALLEL_SSH="ssh -F $work/ssh/config"
cd "$work"

# A tree with awkward names, a name hashpin refuses, a big file.
mkdir -p d/'sp ace' d/sub
printf 'abc' > d/a
printf 'one\r\ntwo' > d/'sp ace/f'
printf 'cr' > d/$'cr\r'
printf 'tab' > d/$'tab\tname'
printf 'z' > d/$'ctrl\032z'
printf 'n' > d/$'new\nline'
printf 's' > d/'st*r'
head -c 300000 /dev/urandom > d/sub/big
for i in 1 2 3 4 5 6; do printf '%s' "$i" > "d/sub/s$i"; done
find d -type f -print0 | sort -z > names

# One hashpin over the names (xargs's 123 for a run that failed is its 2).
one_hashpin() {
    local status=0
    PATH="$work/bin:$PATH" xargs -0 hashpin "$@" < names || status=$?
    return $((status == 123 ? 2 : status))
}
run one-b one_hashpin -b --
run tree-b "$tree" -b -S 1/one,1/two d
same "writing with -b over ssh" tree-b one-b
run one-t one_hashpin --
run tree-t "$tree" -j 3 -S 1/one,1/two d
same "writing over ssh" tree-t one-t

# Names enough for xargs to start more than one hashpin on each host (it
# puts some 128 KiB of names on a command line), some of which hashpin
# reports at once (a name with '*', which it never opens) and some through
# its buffer (a line feed), which a hashpin that xargs starts writes out as
# it ends: one hashpin's messages all the same.
pad=$(printf '%090d' 0)
mkdir many
for i in $(seq 1000 3999); do
    # (Of either kind in every part, however the equal files are dealt.)
    case $((i % 8)) in
        0 | 1) name="many/$i-new"$'\n'"line-$pad" ;;
        3 | 4) name="many/$i-st*r-$pad" ;;
        *) name="many/$i-$pad" ;;
    esac
    printf '%s' "$i" > "$name"
done
mapfile -d '' many_names < <(find many -type f -print0 | sort -z)
run one-many env PATH="$work/bin:$PATH" hashpin -b -- "${many_names[@]}"
run tree-many "$tree" -b -j 2 -S 1/one,1/two many
same "writing over ssh, many hashpins a host" tree-many one-many

# A list with a NUL in a line, a bare CR, an unended last line, a mismatch,
# a missing file and junk: each part's bytes travel whole.
digest=900150983cd24fb0d6963f7d28e17f72
{
    cat "$work/one-b.out"
    printf '%s  d/a\0x\r\n' "$digest"
    printf '%s *gone\r\n' "$digest"
    printf 'junk\r\n'
    printf '00000000000000000000000000000000 *d/sub/s1\n'
    printf '%s  d/a\r' "$digest"
} > list.md5
run one-c env PATH="$work/bin:$PATH" hashpin -c -v list.md5
run tree-c "$tree" -c -v -j 4 -S 1/one,1/two list.md5
same "checking over ssh" tree-c one-c
grep -q 'Accepted publickey' "$work/ssh/sshd.log" || fail "the parts did not go through sshd"

# An update over ssh writes the list that writing writes, says what it
# says, and ends alike: first without a state, then after changes (the
# files rewritten, added and removed are read again on the hosts); an audit
# over ssh reports as one run here does.
# update_as_writing WHAT: an update of up.md5 over ssh against writing here.
update_as_writing() {
    run full-b "$tree" -b d
    run update "$tree" -u -b -j 3 -S 1/one,1/two up.md5 d
    mv "$work/full-b.out" "$work/full-b.list"
    : > "$work/full-b.out"
    same "$1" update full-b
    cmp -s up.md5 "$work/full-b.list" || fail "$1: the list is not the one writing writes"
}
update_as_writing "an update over ssh without a state"
printf 'ABC' > d/a
printf 'new' > d/sub/added
rm d/sub/s3
update_as_writing "an update over ssh after changes"
printf 'again' > d/sub/s4
printf 'more' > d/sub/later
run audit-here "$tree" -a -b -j 1 up.md5 d
run audit-ssh "$tree" -a -b -j 3 -S 1/one,1/two up.md5 d
same "an audit over ssh" audit-ssh audit-here
grep -qF 'not in the list: d/sub/later' "$work/audit-ssh.err" || fail "an audit over ssh: the new file is not named"

# Hosts that cannot do their part.
run down "$tree" -j 2 -S 1/down d
failed "a host that is down" down "part 1 on down: ssh failed"
run refuses "$tree" -c -j 2 -S 1/refuses list.md5
failed "a host that refuses the key" refuses "part 1 on refuses: ssh failed"
run missing env HASHPIN="$work/bin/nothing" "$tree" -j 2 -S 1/one d
failed "a host without hashpin" missing "part 1 on one: there is no hashpin there"
printf '#!/bin/sh\nexec md5sum "$@"\n' > "$work/bin/other"
chmod +x "$work/bin/other"
run other env HASHPIN="$work/bin/other" "$tree" -c -j 2 -S 1/one list.md5
failed "a host whose hashpin is another program" other "part 1 on one: the program run as hashpin there is not hashpin"

echo "tree_ssh_test: hashpin-tree -S writes, checks, updates and audits as one hashpin does, and says which host failed"
