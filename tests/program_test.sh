#!/usr/bin/env bash
# Runs the gradebook program as a separate process in one situation and checks
# its standard output, standard error and exit status.
#
# usage: program_test.sh PROGRAM EXPECTED_OUTPUT CASE
set -u

program=$1
expected=$2
case=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out
err=$work/err

fail() {
    printf 'FAIL %s: %s\n' "$case" "$*" >&2
    if [ -s "$err" ]; then
        printf 'standard error was:\n' >&2
        cat "$err" >&2
    fi
    exit 1
}

# A normal run: exit status 0, the whole transcript byte for byte, nothing on stderr.
expect_clean_run() {
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    cmp "$expected" "$out" >&2 || fail "standard output differs from $expected"
    [ ! -s "$err" ] || fail "standard error is not empty"
}

# A run whose output could not be written: exit status 1 and one line on stderr
# that names the reason.
expect_write_error() {
    local reason=$1
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    local want="gradebook: cannot write to standard output: $reason"
    [ "$(cat "$err")" = "$want" ] || fail "standard error is not the line: $want"
    [ "$(wc -l <"$err")" -eq 1 ] || fail "standard error is not one line"
}

case $case in
plain)
    "$program" >"$out" 2>"$err"
    status=$?
    expect_clean_run
    ;;
arguments)
    "$program" extra --help -- '' 'CS999 A very long course name' >"$out" 2>"$err"
    status=$?
    expect_clean_run
    ;;
stdin-closed)
    "$program" <&- >"$out" 2>"$err"
    status=$?
    expect_clean_run
    ;;
stdin-empty)
    "$program" </dev/null >"$out" 2>"$err"
    status=$?
    expect_clean_run
    ;;
no-environment)
    env -i "$program" >"$out" 2>"$err"
    status=$?
    expect_clean_run
    ;;
full-device)
    [ -w /dev/full ] || fail "/dev/full is not available here"
    "$program" >/dev/full 2>"$err"
    status=$?
    expect_write_error "No space left on device"
    ;;
stdout-closed)
    "$program" >&- 2>"$err"
    status=$?
    expect_write_error "Bad file descriptor"
    ;;
early-reader)
    # The reader takes one line and leaves. The program may finish first (0), be
    # ended by SIGPIPE (128 + 13), or see the broken pipe and report it (1); it
    # must not hang.
    timeout 20 bash -c '"$1" 2>"$2" | head -n 1 >"$3"; exit "${PIPESTATUS[0]}"' \
        _ "$program" "$err" "$out"
    status=$?
    [ "$status" -ne 124 ] || fail "the run did not end within 20 seconds"
    case $status in
    0 | 141) [ ! -s "$err" ] || fail "standard error is not empty" ;;
    1) expect_write_error "Broken pipe" ;;
    *) fail "exit status $status" ;;
    esac
    [ "$(cat "$out")" = "$(head -n 1 "$expected")" ] || fail "the reader did not get the first line"
    ;;
memcheck)
    # Quiet unless something is wrong; any error or any leaked or unreleased block fails the run.
    "${VALGRIND:-valgrind}" -q --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
        --error-exitcode=99 "$program" >"$out" 2>"$err"
    status=$?
    expect_clean_run
    ;;
*)
    fail "unknown case"
    ;;
esac
printf 'ok %s\n' "$case"
