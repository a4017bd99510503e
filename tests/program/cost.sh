#!/usr/bin/env bash
# A benchmark, not a test: times each lost-write case as the harness runs it
# beside the same runs of the program typed bare, with the same tools and the
# same kind of standard output but no checks, and prints the median of each and
# their ratio. The two alternate, so that both meet the same load.
#
# usage: tests/program/cost.sh BUILD_DIR [ROUNDS]
#
# BUILD_DIR is a Linux build with the tests, such as build/dev; ROUNDS is 5
# unless given. It needs strace, stdbuf and script, and works in a new folder
# in TMPDIR, which it removes when it ends.
set -euo pipefail
# The clock's seconds with a decimal point, whatever the caller's locale.
export LC_ALL=C
build=$(cd "$1" && pwd)
rounds=${2:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$build/gradebook
expected=$build/tests/expected_output.txt
export SYSTEM=Linux STRACE SCRIPT STDBUF WRITE_ERROR_EXAMPLE=$build/tests/write_error_example.txt
STRACE=$(command -v strace)
SCRIPT=$(command -v script)
STDBUF=$(command -v stdbuf)
work=$(mktemp -d "${TMPDIR:-/tmp}/gradebook-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkfifo "$work/fifo"

# One run with the k-th write to standard output failing; its status is the
# program's, as the tools pass it on.
bare_run() {
    local kind=$1 k=$2 status=0
    local traced=(strace -f --seccomp-bpf -o /dev/null -e trace=write -e "inject=write:error=EIO:when=$k")
    # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
    case $kind in
    file) "${traced[@]}" -P "$work/out" -- "$program" >"$work/out" 2>"$work/err" || status=$? ;;
    pipe | line-buffered-pipe)
        cat "$work/fifo" >"$work/out" &
        if [ "$kind" = pipe ]; then
            "${traced[@]}" -P "$work/fifo" -- "$program" >"$work/fifo" 2>"$work/err" || status=$?
        else
            stdbuf -oL "${traced[@]}" -P "$work/fifo" -- "$program" >"$work/fifo" 2>"$work/err" ||
                status=$?
        fi
        wait "$!"
        ;;
    terminal)
        # shellcheck disable=SC2016 # expanded by the shell that script starts
        RULE=inject=write:error=EIO:when=$k PROGRAM=$program ERR=$work/err SHELL=/bin/sh script -qec \
            'strace -f --seccomp-bpf -o /dev/null -e trace=write -e "$RULE" -P "$(tty)" -- "$PROGRAM" 2>"$ERR"' \
            /dev/null </dev/null >"$work/out" || status=$?
        ;;
    esac
    return "$status"
}

# The runs of a case typed bare: k = 1, 2, ... until a run succeeds.
bare_runs() {
    local k=1
    until bare_run "$1" "$k"; do
        k=$((k + 1))
        ((k <= 100)) || return 1
    done
}

# seconds_of WHAT COMMAND...: prints the seconds that a command took, or
# stops with what it printed when it fails, naming WHAT.
seconds_of() {
    local what=$1 start=$EPOCHREALTIME
    shift
    "$@" >"$work/log" 2>&1 || {
        echo "cost.sh: $what failed, so it was not timed:" >&2
        cat "$work/log" >&2
        exit 1
    }
    awk -v end="$EPOCHREALTIME" -v start="$start" 'BEGIN { print end - start }'
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for kind in file pipe line-buffered-pipe terminal; do
    : >"$work/case-times"
    : >"$work/bare-times"
    for ((round = 0; round < rounds; round++)); do
        seconds_of "the case lost_write_${kind//-/_}" \
            bash "$here/harness.sh" "$program" "$expected" "lost_write_${kind//-/_}" "$work/case" >>"$work/case-times"
        seconds_of "the runs of lost_write_${kind//-/_} typed bare, with none that succeeded," \
            bare_runs "$kind" >>"$work/bare-times"
    done
    case_time=$(median <"$work/case-times")
    bare_time=$(median <"$work/bare-times")
    printf 'lost_write_%s: the case %.2f s, its runs bare %.2f s, %.2fx (median of %d)\n' "${kind//-/_}" \
        "$case_time" "$bare_time" "$(awk -v a="$case_time" -v b="$bare_time" 'BEGIN { print a / b }')" "$rounds"
done
