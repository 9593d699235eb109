#!/bin/sh
# Writes README.txt for the Windows zip:
#
#   make-readme.sh TEMPLATE README.md VERSION OUTPUT
#
# TEMPLATE with @VERSION@ replaced and, in place of its line @WINDOWS@,
# README.md's section "Using hashpin on Windows" as plain text: the heading
# underlined, code blocks indented by four spaces in place of their fences,
# and code in the text without its Markdown backticks: in double quotes where
# it holds a space or nothing but signs (">>", "*"), so that it stands apart
# from the words around it, and as it is otherwise (a name, a folder). A
# backtick inside a code block, PowerShell's escape character, stays.
# Every line ends in CR LF.
set -e
template=$1 readme=$2 version=$3 output=$4
awk -v version="$version" '
    # The text of a line with each `code` span as plain text.
    function plain(line,    out, start, stop, code) {
        out = ""
        while ((start = index(line, "`")) > 0) {
            stop = index(substr(line, start + 1), "`")
            if (stop == 0) break
            code = substr(line, start + 1, stop - 1)
            if (code ~ / / || code !~ /[A-Za-z0-9]/) code = "\"" code "\""
            out = out substr(line, 1, start - 1) code
            line = substr(line, start + stop + 1)
        }
        return out line
    }
    FNR == NR {
        if (/^## /) {
            on = $0 == "## Using hashpin on Windows"
            if (on) {
                title = substr($0, 4)
                rule = title
                gsub(/./, "-", rule)
                section[++n] = title
                section[++n] = rule
            }
            next
        }
        if (!on) next
        if (/^```/) {
            code = !code
            next
        }
        line = $0
        if (!code) line = plain(line)
        section[++n] = (code && line != "" ? "    " : "") line
        next
    }
    $0 == "@WINDOWS@" {
        if (n == 0) {
            print "make-readme.sh: README.md has no section \"## Using hashpin on Windows\"" > "/dev/stderr"
            exit 1
        }
        while (n > 0 && section[n] == "") n--
        for (i = 1; i <= n; i++) printf "%s\r\n", section[i]
        next
    }
    {
        gsub(/@VERSION@/, version)
        printf "%s\r\n", $0
    }
' "$readme" "$template" > "$output.tmp"
mv "$output.tmp" "$output"
