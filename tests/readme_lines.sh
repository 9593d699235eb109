# What the tests that run README.md's commands share (sourced by
# recipes_test.sh and downloads_test.sh, which set readme and define fail).

# in_readme TEXT: every line of TEXT is a line of README.md as it stands.
in_readme() {
    local line
    while IFS= read -r line; do
        grep -qxF -- "$line" "$readme" || fail "README.md has no line: $line"
    done <<< "$1"
}

# expect WHAT GOT WANT: GOT is WANT, in which printf's escapes (\r, \n) count.
expect() {
    local want
    want=$(printf '%b' "$3")
    [[ $2 == "$want" ]] || fail "$1:"$'\n'"got:  $(printf '%q' "$2")"$'\n'"want: $(printf '%q' "$want")"
}
