#!/usr/bin/env bash
# contrib/hashpin-tree writes the list that one hashpin writes and checks it
# with the statuses it documents, on this machine or over ssh:
#
#   usage: tree_test.sh SCRIPT HASHPIN local
#          tree_test.sh SCRIPT HASHPIN ssh
#
# "local" runs the parts here: two trees (fewer files than parts, and one
# big file among many small ones), each written twice in a row and checked,
# changed and checked again; how the files are dealt (a HASHPIN that logs
# its runs); names that hashpin refuses; the temporary folder, also on
# interruption. "ssh" starts an sshd of its own on 127.0.0.1 (a free port,
# its own host key, one key pair, no password, no forwarding, nothing else)
# and runs the same lists through GNU parallel with -S, as two hosts; it
# exits with 77 (skipped) and the reason where sshd or parallel is missing
# or sshd does not start. Everything happens in a temporary folder that is
# removed at the end.
set -euo pipefail

usage() {
    echo "usage: $0 SCRIPT HASHPIN local|ssh" >&2
    exit 2
}
[[ $# -eq 3 && $3 =~ ^(local|ssh)$ ]] || usage
script=$(realpath "$1")
hashpin=$(realpath "$2")
kind=$3

fail() {
    echo "tree_test: $*" >&2
    exit 1
}
skip() {
    echo "tree_test: skipped: $*"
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
mkdir "$work/tmp" "$work/log" "$work/bin"
# hashpin-tree's mktemp -d goes here, so that what it leaves is seen.
export TMPDIR="$work/tmp"
export HASHPIN="$hashpin"
export LC_ALL=C
# The name that begins hashpin's messages: its path, or under an emulator
# the name that the emulator gives it.
me=$(cd "$work" && printf '900150983cd24fb0d6963f7d28e17f72 *missing\r\n' | "$hashpin" -c 2>&1 | head -n 1) || true
me=${me%": can't open missing"$'\r'}

# tree ARGS...: hashpin-tree ARGS... in the current folder; its standard
# output, standard error and status in out, err and status.
tree() {
    status=0
    "$script" "$@" > "$work/out" 2> "$work/err" || status=$?
    out=$(cat -v "$work/out")
    err=$(cat -v "$work/err")
    [[ -z $(ls -A "$TMPDIR") ]] || fail "hashpin-tree $* left $(ls -A "$TMPDIR") in its temporary folder"
}

# expect WHAT GOT WANT
expect() {
    [[ $2 == "$3" ]] || fail "$1:"$'\n'"got:  $2"$'\n'"want: $3"
}

# one_hashpin [-b] DIR...: the list that one hashpin writes, its messages in
# $work/one.err. Names with a line feed are passed whole.
one_hashpin() {
    local opt=()
    [[ $1 == -b ]] && opt=(-b) && shift
    find "$@" -type f -print0 | sort -z | xargs -0 "$hashpin" "${opt[@]}" -- 2> "$work/one.err" || true
}

# snapshot DIR: every name under DIR with its size and time, to see that
# nothing was written there.
snapshot() {
    find "$1" -printf '%p %s %T@\n' | sort
}

# round LOGINS... TREE: in the folder above TREE, the list written twice in
# a row (each the list of one hashpin, and the tree untouched), checked
# (status 0), checked after a change in the small file "TREE/a b/changed"
# (status 1) and after removing the small file "TREE/gone" (status 2), and
# the tree made as it was.
round() {
    local tree_dir=${*: -1} before want run
    local -a opts=("${@:1:$#-1}")
    before=$(snapshot "$tree_dir")
    want=$(one_hashpin -b "$tree_dir" | cat -v)
    [[ -n $want ]] || fail "one hashpin wrote nothing for $tree_dir"
    for run in first second; do
        tree -b "${opts[@]}" "$tree_dir"
        expect "$tree_dir, $run run" "$out|$err|$status" "$want||0"
        cp "$work/out" "$tree_dir.md5"
    done
    expect "what $tree_dir holds after writing" "$(snapshot "$tree_dir")" "$before"

    tree -c "${opts[@]}" "$tree_dir.md5"
    expect "$tree_dir, checked" "$out|$err|$status" "||0"
    expect "what $tree_dir holds after checking" "$(snapshot "$tree_dir")" "$before"

    cp "$tree_dir/a b/changed" "$work/saved"
    printf 'changed' > "$tree_dir/a b/changed"
    tree -c "${opts[@]}" "$tree_dir.md5"
    expect "$tree_dir, a file changed" "$out|$err|$status" \
        "|$me: MD5 check failed for '$tree_dir/a b/changed'^M|1"
    cp "$work/saved" "$tree_dir/a b/changed"

    mv "$tree_dir/gone" "$work/saved"
    tree -c "${opts[@]}" "$tree_dir.md5"
    expect "$tree_dir, a file removed" "$out|$status" "|2"
    [[ $err == *"$me: can't open $tree_dir/gone^M"* ]] || fail "$tree_dir, a file removed: $err"
    mv "$work/saved" "$tree_dir/gone"
    rm "$tree_dir.md5"
}

# The trees: "few", three small files; "uneven", one file of 2 MiB and one
# of 256 KiB among 40 small ones in folders, with awkward names.
make_trees() {
    mkdir -p few/'a b' uneven/'a b' uneven/sub/deeper uneven/-x
    printf 'one\r\n' > few/'a b/changed'
    printf 'two' > few/gone
    printf '\032three' > few/three
    head -c 2097152 /dev/urandom > uneven/big
    head -c 262144 /dev/urandom > uneven/sub/middle
    printf 'one\r\n' > uneven/'a b/changed'
    printf 'two' > uneven/gone
    local i
    for i in $(seq 1 12); do printf 'small %s\r\n' "$i" > "uneven/sub/f$i"; done
    for i in $(seq 1 12); do printf 'deeper %s' "$i" > "uneven/sub/deeper/g$i"; done
    for i in $(seq 1 12); do printf 'x%.0s' $(seq 1 "$i") > "uneven/-x/h$i"; done
    printf 'cr' > uneven/$'cr\r'
    printf 'tab' > uneven/$'tab\tname'
    printf 'latin' > uneven/$'caf\xe9'
    : > uneven/empty
    ln -s big uneven/link
}

# A HASHPIN that logs each run, its arguments and in check mode the list it
# reads, then runs hashpin.
make_logger() {
    cat > "$work/bin/logged" << EOF
#!/usr/bin/env bash
log=$work/log/\$\$
printf '%s\n' "\$@" > "\$log.args"
if [[ \$1 == -c ]]; then tee "\$log.list" | "$hashpin" "\$@"; exit \$?; fi
exec "$hashpin" "\$@"
EOF
    chmod +x "$work/bin/logged"
}

# runs: the runs of the logger, one line each: how many names it was given
# (or the list it read named), and the names, by count then by name.
runs() {
    local log names
    for log in "$work"/log/*.args; do
        [[ -e $log ]] || continue
        if [[ -e ${log%.args}.list ]]; then
            names=$(cut -c35- "${log%.args}.list" | tr -d '\r' | sort)
        else
            names=$(grep -v -e '^-b$' -e '^--$' "$log" | sort)
        fi
        echo "$(wc -l <<< "$names") $(tr '\n' ' ' <<< "$names")"
    done | sort -n
    rm -f "$work"/log/*
}

local_tests() {
    cd "$work"
    make_trees
    round -j 4 few
    round few # as many parts as cores
    round uneven
    round -j 2 uneven

    # Dealt by size, largest first: with two parts, the big file alone in
    # one, everything else in the other; never a part without files.
    make_logger
    HASHPIN="$work/bin/logged" tree -b -j 2 uneven/sub uneven/big
    expect "the parts of a list written with -j 2" "$(runs)" "1 uneven/big 
25 $(cd uneven && find sub -type f | sed 's#^#uneven/#' | sort | tr '\n' ' ')"
    cp "$work/out" uneven.md5
    HASHPIN="$work/bin/logged" tree -c -j 2 uneven.md5
    expect "the parts of a list checked with -j 2" "$(runs)" "1 uneven/big 
25 $(cd uneven && find sub -type f | sed 's#^#uneven/#' | sort | tr '\n' ' ')"
    # A part whose one file is gone checks nothing, and the status says
    # that a file could not be read.
    tree -b few
    cp "$work/out" few.md5
    mv few/gone "$work/saved"
    tree -c -j 8 few.md5
    expect "one file in each part, one gone" "$out|$err|$status" \
        "|$me: can't open few/gone^M"$'\n'"$me: no files checked^M|2"
    mv "$work/saved" few/gone
    # A list ends at its first Ctrl-Z, as hashpin reads it: the line after
    # it names no file to check, in any part.
    printf '\032d41d8cd98f00b204e9800998ecf8427e *few/missing\r\n' >> few.md5
    tree -c -j 8 few.md5
    expect "a list with a Ctrl-Z" "$out|$err|$status" "||0"
    HASHPIN="$work/bin/logged" tree -b -j 8 few
    expect "three files in eight parts" "$(runs)" $'1 few/a b/changed \n1 few/gone \n1 few/three '
    mkdir empty
    HASHPIN="$work/bin/logged" tree -j 3 empty
    expect "an empty tree" "$out|$err|$status|$(runs)" "||0|"

    # Names that hashpin refuses are given to it, which reports them.
    mkdir -p odd/$'new\nline'
    printf 'a' > odd/$'new\nline/file'
    printf 'b' > odd/$'ctrl\032z'
    printf 'c' > odd/plain
    local want
    want=$(one_hashpin odd | cat -v)
    tree odd
    expect "names with a line feed or Ctrl-Z" "$out|$err|$status" "$want|$(cat -v "$work/one.err")|2"
    [[ $err == *"can't list odd/new"* && $out == *' odd/plain^M' ]] || fail "odd names: $out $err"

    # Interrupted: the parts stop and the temporary folder goes.
    cat > "$work/bin/slow" << EOF
#!/bin/sh
echo \$\$ > "$work/log/\$\$.slow"
exec sleep 60
EOF
    chmod +x "$work/bin/slow"
    HASHPIN="$work/bin/slow" "$script" -j 2 uneven > /dev/null 2>&1 &
    local pid=$! i
    for i in $(seq 1 100); do
        (($(find "$work/log" -type f | wc -l) == 2)) && break
        sleep 0.1
    done
    (($(find "$work/log" -type f | wc -l) == 2)) || fail "the two parts did not start"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    expect "the status of an interrupted run" "$status" 143
    sleep 0.2
    for i in "$work"/log/*.slow; do
        # Gone, or dead and not yet reaped by whoever inherited it.
        [[ $(ps -o stat= -p "$(cat "$i")") =~ ^(Z.*)?$ ]] || fail "a part of an interrupted run still runs"
    done
    [[ -z $(ls -A "$TMPDIR") ]] || fail "an interrupted run left $(ls -A "$TMPDIR")"
    rm -f "$work"/log/*

    # What is refused.
    tree -j 0 few
    expect "-j 0" "$out|$err|$status" "|${script##*/}: -j wants a number of parts from 1 to 1000, not '0'|2"
    HASHPIN=$work/missing tree few
    expect "no hashpin" "$out|$err|$status" \
        "|${script##*/}: no program '$work/missing' (set HASHPIN or put hashpin on PATH)|2"
}

# An sshd of this test's own, on 127.0.0.1 and a free port, which takes
# this test's key for the user running it and nothing else; ssh reaches it
# as the hosts "one" and "two" through $work/ssh/config.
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
Host one two
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $dir/key
  IdentitiesOnly yes
  BatchMode yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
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

ssh_tests() {
    start_sshd
    export PARALLEL_SSH="ssh -F $work/ssh/config"
    cd "$work"
    make_trees
    # One job at a time on each host: "few" in four parts (two for each
    # login), "uneven" in two.
    round -S 1/one,1/two few
    round -S 1/one,1/two -j 2 uneven
    grep -q 'Accepted publickey' "$work/ssh/sshd.log" || fail "the parts did not go through sshd"

    mkdir -p odd/$'new\nline'
    printf 'a' > odd/$'new\nline/file'
    printf 'c' > odd/plain
    local want
    want=$(one_hashpin odd | cat -v)
    tree -S 1/one,1/two odd
    expect "over ssh, a name with a line feed" "$out|$err|$status" "$want|$(cat -v "$work/one.err")|2"
}

case $kind in
local) local_tests ;;
ssh) ssh_tests ;;
esac
echo "tree_test: hashpin-tree ($kind) writes and checks lists as one hashpin does"
