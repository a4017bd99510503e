#!/usr/bin/env bash
# Fails on any finding of shellcheck, at its strictest level (style), in a
# tracked shell script: a file named *.sh, or one whose first line starts it
# with sh or bash. Fails too when it finds no script to check, and on a
# directive that disables a finding without giving its reason.
#
# usage: shell.sh SOURCE_DIR [SHELLCHECK]
set -euo pipefail
cd "$1"
shellcheck=${2:-shellcheck}

scripts=()
while IFS= read -r -d '' file; do
    first=""
    IFS= read -r first <"$file" || true
    if [[ $file == *.sh || $first =~ ^#!.*[/\ ](ba)?sh(\ .*)?$ ]]; then
        scripts+=("$file")
    fi
done < <(git ls-files -z)
if ((${#scripts[@]} == 0)); then
    echo "FAIL: no tracked shell script found in $1" >&2
    exit 1
fi
"$shellcheck" --severity=style -- "${scripts[@]}"

# A finding that is disabled carries its reason on the same line, after the
# codes: "# shellcheck disable=SC2016 # expanded by the inner shell".
bare=$(grep -nE '#[[:space:]]*shellcheck[[:space:]]+disable=' -- "${scripts[@]}" |
    grep -vE 'shellcheck[[:space:]]+disable=[^[:space:]]+[[:space:]]+#[[:space:]]*[^[:space:]]' ||
    true)
if [ -n "$bare" ]; then
    printf 'FAIL: a shellcheck directive without its reason (# reason after the codes):\n%s\n' \
        "$bare" >&2
    exit 1
fi
echo "shellcheck found nothing in: ${scripts[*]}"
