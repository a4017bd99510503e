#!/usr/bin/env bash
# Fails when the transcript that README.md shows differs from the expected output,
# or when the sentence that introduces it miscounts its lines or bytes.
#
# usage: readme_transcript_test.sh README EXPECTED_OUTPUT
set -euo pipefail
readme=$1
expected=$2

# The transcript is the first text block after the line that introduces it.
shown() {
    awk '/^A run prints exactly/ { intro = 1 }
         intro && !inside && /^```text$/ { inside = 1; next }
         inside && /^```$/ { exit }
         inside { print }' "$readme"
}

if [ -z "$(shown)" ]; then
    echo "FAIL: no transcript found in $readme" >&2
    exit 1
fi
if ! shown | cmp -s "$expected" -; then
    echo "FAIL: the transcript in $readme differs from $expected:" >&2
    shown | diff -u "$expected" - >&2 || true
    exit 1
fi

# The introduction, "A run prints exactly these N lines (M bytes, the last line
# ending in a line break)", may run over several lines of the file.
intro=$(awk '/^A run prints exactly/ { intro = 1 }
             intro && /^$/ { exit }
             intro { printf "%s ", $0 }' "$readme")
claim='these ([0-9]+) lines \(([0-9]+) bytes, the last line ending in a line break\)'
if ! [[ $intro =~ $claim ]]; then
    echo "FAIL: $readme does not say how many lines and bytes the run prints" >&2
    exit 1
fi
said_lines=${BASH_REMATCH[1]} said_bytes=${BASH_REMATCH[2]}
lines=$(wc -l <"$expected" | tr -d ' ')
bytes=$(wc -c <"$expected" | tr -d ' ')
if [ "$said_lines" != "$lines" ] || [ "$said_bytes" != "$bytes" ]; then
    echo "FAIL: $readme says $said_lines lines and $said_bytes bytes;" \
        "$expected has $lines lines and $bytes bytes" >&2
    exit 1
fi
echo "ok: the transcript in $readme is the expected output, $lines lines and $bytes bytes"
