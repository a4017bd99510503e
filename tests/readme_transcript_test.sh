#!/usr/bin/env bash
# Fails when the transcript that README.md shows differs from the expected output.
#
# usage: readme_transcript_test.sh README EXPECTED_OUTPUT
set -euo pipefail
readme=$1
expected=$2

shown=$(mktemp)
trap 'rm -f "$shown"' EXIT

# The transcript is the first text block after the line that introduces it.
awk '/^A run prints exactly/ { intro = 1 }
     intro && !inside && /^```text$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$shown"

if [ ! -s "$shown" ]; then
    echo "FAIL: no transcript found in $readme" >&2
    exit 1
fi
if ! cmp -s "$expected" "$shown"; then
    echo "FAIL: the transcript in $readme differs from $expected:" >&2
    diff -u "$expected" "$shown" >&2 || true
    exit 1
fi
echo "ok: the transcript in $readme is the expected output"
