#!/usr/bin/env bash
# Runs the gradebook program as a separate process in one situation and checks
# its standard output, standard error and exit status.
#
# usage: program_test.sh PROGRAM EXPECTED_OUTPUT CASE WORK [EMULATOR...]
#
# WORK is a folder of the case's own, such as one in the build tree, which the
# case makes anew.
#
# A program built for another system runs under the EMULATOR command, such as
# Wine for Windows; only the cases that mean the same there are run so. With
# LINE_BREAK=crlf, the expected output has each line break as CR LF.
#
# The cases that run on every host are written for bash 3.2 and the POSIX
# options of the usual tools. The Linux cases also use strace, stdbuf, script
# and timeout, which STRACE, STDBUF, SCRIPT and TIMEOUT name, and GNU env. The
# out-of-memory case preloads the library that FAILING_MALLOC names.
#
# Any command that fails unexpectedly ends the case as a failure and is named on
# standard error; each status that a case expects to be non-zero is taken
# explicitly.
set -Eeuo pipefail

program=$1
expected=$2
case=$3
work=$4
shift 4
run=("$@" "$program")

# The shells that a case starts read no startup file of the caller's.
unset BASH_ENV ENV

# A case that ends, even part-way, by a failure or by SIGTERM, SIGHUP, SIGINT
# or SIGPIPE (as when it writes after its runner has gone) runs the EXIT trap:
# it kills the processes that the case started in the background and the
# process groups in groups, and removes WORK. SIGKILL, because a process just
# started may still be a copy of this shell, which takes SIGTERM into its own
# handler. A case killed outright, as ctest does at its timeout, leaves WORK as
# it was, for the next run of the case to replace; what it started ends by
# itself, as no step waits without bound.
rm -rf "$work"
mkdir -p "$work"
background=""
groups=""
# Once the case is ending, no signal and no ERR trap may stop it before it has
# cleaned up: bash would take a SIGPIPE, for one, when it reports on standard
# error after the runner has left.
hold_traps() {
    trap '' HUP INT PIPE TERM
    trap - ERR
}
clean_up() {
    hold_traps
    set +e
    local pid group
    for group in $groups; do
        kill -KILL -- "-$group" 2>/dev/null || true
    done
    for pid in $background; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap clean_up EXIT
# A signal that ends the case is taken as an exit with its status, once the
# command at hand has ended, so that the EXIT trap runs as at any other exit.
for signal in HUP INT PIPE TERM; do
    # shellcheck disable=SC2064 # the status is fixed for each signal here
    trap "hold_traps; exit $((128 + $(kill -l "$signal")))" "$signal"
done
trap 'printf "FAIL %s: line %s exited with status %s: %s\n" "$case" "$LINENO" "$?" "$BASH_COMMAND" >&2' ERR
out=$work/out
err=$work/err

# Copies standard input to standard output with the line breaks that the
# program writes.
with_line_breaks() {
    if [ "${LINE_BREAK:-lf}" = crlf ]; then
        sed "s/\$/$(printf '\r')/"
    else
        cat
    fi
}
with_line_breaks <"$expected" >"$work/expected"
expected=$work/expected

fail() {
    printf 'FAIL %s: %s\n' "$case" "$*" >&2
    if [ -s "$err" ]; then
        printf 'standard error was:\n' >&2
        cat "$err" >&2
    fi
    if [ -s "$work/strace" ]; then
        printf 'strace said:\n' >&2
        cat "$work/strace" >&2
    fi
    exit 1
}

# Fails, showing where the program's standard output first differs from the
# expected output and the lines around it, unless the two are the same.
expect_whole_output() {
    cmp -s "$expected" "$out" && return
    printf 'standard output differs from %s:\n' "$expected" >&2
    cmp "$expected" "$out" >&2 || true
    diff "$expected" "$out" | head -n 20 >&2 || true
    fail "$@"
}

# A normal run: exit status 0, the whole transcript byte for byte, nothing on stderr.
expect_clean_run() {
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    expect_whole_output "the run exited with status 0, but its standard output is not the transcript"
    [ ! -s "$err" ] || fail "the run exited with status 0, but standard error is not empty"
}

# A run whose output could not be written: exit status 1 and one line on stderr
# that names the reason.
expect_write_error() {
    local reason=$1
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    local want="gradebook: cannot write to standard output: $reason"
    printf '%s\n' "$want" | with_line_breaks | cmp -s - "$err" ||
        fail "standard error is not the one line: $want"
}

# The exit status of a shell command that a signal ended.
signal_status() {
    echo $((128 + $(kill -l "$1")))
}

# Under a tracer, LeakSanitizer cannot run, and stdbuf's preloaded library
# comes before the sanitizer's runtime; leaks are checked by the other cases.
allow_tracing() {
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:verify_asan_link_order=0"
}

# Runs a command under timeout, in a process group of its own, and waits for
# it; sets status. What is left of the group is killed once the command has
# ended, or by the EXIT trap if the case ends first: such as the child that
# strace forks and stops until it traces it, which a strace ended by a signal
# leaves stopped for good.
in_own_group() {
    local group
    status=0
    "${TIMEOUT:-timeout}" 30 "$@" &
    group=$!
    groups="$groups $group"
    wait "$group" || status=$?
    kill -KILL -- "-$group" 2>/dev/null || true
    groups=${groups% "$group"}
    [ "$status" -ne 124 ] || fail "this did not end within 30 seconds: $*"
}

# The program as strace starts it: a shell between the two opens $err as the
# program's standard error, while strace's own is $work/strace. What strace
# says of itself, such as how it resolved the path given to -P, never mixes
# with what the program says.
# shellcheck disable=SC2016 # expanded by the shell between them
own_stderr='exec "$0" 2>"$1"'
with_own_stderr=(/bin/sh -c "$own_stderr" "$program" "$err")

# Runs the program once with standard output of the given kind, and with the
# k-th write to it failing with EIO. Sets status. strace counts only the writes
# to the path of standard output, which leaves out the writes that a sanitizer's
# runtime makes to its own pipes.
run_with_failed_write() {
    local kind=$1 k=$2
    local rule=inject=write:error=EIO:when=$k
    local strace=${STRACE:-strace}
    local traced=("$strace" -o /dev/null -e trace=write -e "$rule")
    case $kind in
    file)
        # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
        in_own_group "${traced[@]}" -P "$out" -- "${with_own_stderr[@]}" >"$out" 2>"$work/strace"
        ;;
    pipe | line-buffered-pipe)
        # A named pipe, so that strace can tell the writes to it by its path.
        # Neither end's open waits for the other: on Linux a FIFO opens for
        # reading and writing at once, and while it is open so, each end opens
        # at once too. The reader gets its end alone, so that it sees the end
        # of the output when the program's end closes. env stands in for stdbuf
        # where the buffering is left as it is.
        local pipe=$work/pipe reader buffering=(env)
        [ -p "$pipe" ] || mkfifo "$pipe"
        [ "$kind" = pipe ] || buffering=("${STDBUF:-stdbuf}" -oL)
        # shellcheck disable=SC2094 # one FIFO, opened for both ends on purpose
        exec 5<>"$pipe" 6<"$pipe" 7>"$pipe" 5<&-
        cat <&6 >"$out" 6<&- 7>&- &
        reader=$!
        background="$background $reader"
        # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
        in_own_group "${buffering[@]}" "${traced[@]}" -P "$pipe" -- "${with_own_stderr[@]}" \
            >&7 6<&- 7>&- 2>"$work/strace"
        exec 6<&- 7>&-
        wait "$reader" || fail "the reader of the pipe failed"
        background=""
        ;;
    terminal)
        # A pseudo-terminal, which C stdio line-buffers; it turns each line
        # break into CR LF on the way out, which are taken back to LF. Nothing
        # but the program writes to it: the shell that script starts reads no
        # startup file, and runs without LC_ALL, of which bash warns when it
        # names a locale that the machine lacks; strace gives it back to the
        # program.
        local keep_locale=""
        [ -z "${LC_ALL+set}" ] || keep_locale="LC_ALL=$LC_ALL"
        # shellcheck disable=SC2016 # expanded by the shell that script starts
        in_own_group env -u LC_ALL SHELL=/bin/sh KEEP_LOCALE="$keep_locale" STRACE="$strace" \
            RULE="$rule" OWN_STDERR="$own_stderr" PROGRAM="$program" ERR="$err" \
            STRACE_ERR="$work/strace" \
            "${SCRIPT:-script}" -qec '
                set -- -o /dev/null -e trace=write -e "$RULE" -P "$(tty)"
                [ -z "$KEEP_LOCALE" ] || set -- -E "$KEEP_LOCALE" "$@"
                exec "$STRACE" "$@" -- /bin/sh -c "$OWN_STDERR" "$PROGRAM" "$ERR" 2>"$STRACE_ERR"
                ' /dev/null </dev/null >"$work/terminal"
        tr -d '\r' <"$work/terminal" >"$out"
        ;;
    esac
}

# Makes each write of a run fail in turn, k = 1, 2, ..., on one kind of stream.
# Every run that lost a write must report it; the first k past the last write
# must give a clean run. On a fully buffered stream the run makes exactly one
# write per flushed line, 12 in all.
expect_every_failed_write_reported() {
    local kind=$1 k
    allow_tracing
    for ((k = 1; k <= 100; k++)); do
        run_with_failed_write "$kind" "$k"
        # A run that succeeds must have lost nothing: it is the first one
        # whose k is past its last write.
        if [ "$status" -eq 0 ]; then
            case=$1.write-$k expect_clean_run
            break
        fi
        if cmp -s "$expected" "$out"; then
            case=$1.write-$k fail "exit status $status, yet all of the output arrived"
        fi
        case=$1.write-$k expect_write_error "Input/output error"
    done
    local writes=$((k - 1))
    ((writes < 100)) || fail "no run completed"
    case $kind in
    file | pipe) ((writes == 12)) || fail "$writes writes, expected 12" ;;
    *) ((writes >= 12)) || fail "$writes writes, expected at least one per flushed line" ;;
    esac
    printf '%s: each of %d writes failed in turn was reported\n' "$kind" "$writes"
}

# Runs the program once with its k-th call of malloc failing, by way of the
# library that FAILING_MALLOC names, which records the call that it failed in
# $work/failed-allocation. Sets status.
run_with_failed_allocation() {
    local k=$1
    rm -f "$work/failed-allocation"
    status=0
    # bash's own line about a run that SIGABRT ended goes with this group's
    # standard error, away from the case's report.
    {
        GRADEBOOK_FAIL_ALLOCATION=$k GRADEBOOK_FAILED_ALLOCATION=$work/failed-allocation \
            LD_PRELOAD=$FAILING_MALLOC "$program" >"$out" 2>"$err" || status=$?
    } 2>/dev/null
}

# Makes each call of malloc in a run fail in turn, k = 1, 2, ..., which covers
# every allocation of operator new. A run either does without the memory and
# prints the whole transcript, or ends as an allocation that is not caught
# ends it: after a part of the transcript, the C++ runtime reports std::bad_alloc
# and aborts. The first k that no call reaches must give a clean run.
expect_every_failed_allocation_survived_or_aborted() {
    local k aborted=0 failed prefix
    for ((k = 1; k <= 1000; k++)); do
        run_with_failed_allocation "$k"
        if [ ! -e "$work/failed-allocation" ]; then
            case=$case.allocation-$k expect_clean_run
            break
        fi
        failed=$(cat "$work/failed-allocation")
        case $status in
        0)
            case="$case ($failed)" expect_clean_run
            ;;
        "$(signal_status ABRT)")
            aborted=$((aborted + 1))
            prefix=$(wc -c <"$out" | tr -d ' ')
            head -c "$prefix" "$expected" | cmp -s - "$out" ||
                case="$case ($failed)" expect_whole_output \
                    "the run ended with SIGABRT, but not after a part of the transcript"
            grep -q 'std::bad_alloc' "$err" ||
                case="$case ($failed)" fail "the run ended with SIGABRT, but not on std::bad_alloc"
            ;;
        *)
            case="$case ($failed)" fail "exit status $status, expected 0 or SIGABRT's"
            ;;
        esac
    done
    local calls=$((k - 1))
    ((calls < 1000)) || fail "no run completed"
    # The program's own allocations must have been among those failed: a
    # library that was not preloaded fails none.
    ((aborted > 0)) || fail "none of the $calls failed calls of malloc ended the run; is $FAILING_MALLOC preloaded?"
    printf 'each of %d calls of malloc failed in turn: %d runs ended with SIGABRT after a part of' \
        "$calls" "$aborted"
    printf ' the transcript, and the others printed all of it\n'
}

# Standard output is a FIFO whose only reader has gone before the run starts:
# every write to it finds a broken pipe.
open_pipe_without_reader() {
    mkfifo "$work/fifo"
    # Opening for reading and writing does not wait for a peer; the program's
    # write end, fd 4, is opened next, and then the reader is closed.
    # shellcheck disable=SC2094 # one FIFO, opened for both ends on purpose
    exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
}

status=0
case $case in
plain)
    "${run[@]}" >"$out" 2>"$err" || status=$?
    expect_clean_run
    ;;
arguments)
    "${run[@]}" extra --help -- '' 'CS999 A very long course name' >"$out" 2>"$err" || status=$?
    expect_clean_run
    ;;
stdin-closed)
    "${run[@]}" <&- >"$out" 2>"$err" || status=$?
    expect_clean_run
    ;;
stdin-empty)
    "${run[@]}" </dev/null >"$out" 2>"$err" || status=$?
    expect_clean_run
    ;;
no-environment)
    env -i "$program" >"$out" 2>"$err" || status=$?
    expect_clean_run
    ;;
full-device)
    [ -w /dev/full ] || fail "/dev/full is not available here"
    "${run[@]}" >/dev/full 2>"$err" || status=$?
    expect_write_error "No space left on device"
    ;;
stdout-closed)
    # Standard input is given, whatever this script was given: Wine puts a handle
    # of its own on the lowest closed descriptor, and with standard input closed
    # too, that would be standard output.
    "${run[@]}" </dev/null >&- 2>"$err" || status=$?
    expect_write_error "Bad file descriptor"
    ;;
early-reader)
    # The reader takes one line and leaves, while the program may still be
    # writing. With SIGPIPE's default action, which the program gets here
    # whatever this script was given, the program either finishes first (0) or
    # is ended by SIGPIPE (128 + 13). It must not hang, it must print nothing on
    # standard error, and the reader must get the first line. Whether a write
    # meets the broken pipe at all is a race, so a program that took SIGPIPE for
    # a failed write is caught here only in the runs where the reader leaves
    # first; broken-pipe-default, whose reader is gone before the start, catches
    # that every time.
    #
    # timeout leads a process group of its own, and on its deadline it ends only
    # what gives way to SIGTERM; a program that ignores it would outlive the
    # case. So the EXIT trap kills whatever is left of that group.
    # shellcheck disable=SC2016 # expanded by the inner shell
    "${TIMEOUT:-timeout}" 20 bash -c \
        'env --default-signal=PIPE "$1" 2>"$2" | head -n 1 >"$3"; exit "${PIPESTATUS[0]}"' \
        _ "$program" "$err" "$out" &
    groups="$groups $!"
    wait "$!" || status=$?
    [ "$status" -ne 124 ] || fail "the run did not end within 20 seconds"
    case $status in
    0 | "$(signal_status PIPE)") [ ! -s "$err" ] || fail "standard error is not empty" ;;
    *) fail "exit status $status, expected 0 or SIGPIPE's" ;;
    esac
    [ "$(cat "$out")" = "$(head -n 1 "$expected")" ] || fail "the reader did not get the first line"
    ;;
lost-write-file | lost-write-pipe | lost-write-line-buffered-pipe | lost-write-terminal)
    expect_every_failed_write_reported "${case#lost-write-}"
    ;;
close-once)
    # The run closes its standard output itself, once, and the close succeeds.
    # Every close of the run is traced, in every thread: strace's -P would drop
    # a second close(1), as the descriptor no longer names the file by then.
    allow_tracing
    in_own_group "${STRACE:-strace}" -f -o "$work/trace" -e trace=close -- "${with_own_stderr[@]}" \
        >"$out" 2>"$work/strace"
    expect_clean_run
    closes=$(sed -n 's/^[0-9]* *\(close(1)\)/\1/p' "$work/trace" | tr -s ' ')
    closes=${closes//$'\n'/; }
    [ "$closes" = "close(1) = 0" ] ||
        fail "expected one successful close(1) of standard output, traced: ${closes:-none}"
    ;;
close-fails)
    # A file system that takes every write and reports the failure only at close.
    allow_tracing
    # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
    in_own_group "${STRACE:-strace}" -o /dev/null -e trace=close -e inject=close:error=EIO -P "$out" \
        -- "${with_own_stderr[@]}" >"$out" 2>"$work/strace"
    cmp -s "$expected" "$out" || fail "the writes before the close did not all arrive"
    expect_write_error "Input/output error"
    ;;
broken-pipe-ignored)
    open_pipe_without_reader
    env --ignore-signal=PIPE "$program" >&4 2>"$err" || status=$?
    expect_write_error "Broken pipe"
    ;;
broken-pipe-default)
    open_pipe_without_reader
    env --default-signal=PIPE "$program" >&4 2>"$err" || status=$?
    [ "$status" -eq "$(signal_status PIPE)" ] || fail "exit status $status, expected SIGPIPE's"
    [ ! -s "$err" ] || fail "standard error is not empty"
    ;;
file-size-limit)
    # The output file already holds the whole limit of 1024 bytes, so the first
    # write past it exceeds the limit; the file for stderr stays below it.
    head -c 1024 /dev/zero >"$out"
    (ulimit -f 1 && exec env --default-signal=XFSZ "$program" >>"$out" 2>"$err") || status=$?
    [ "$status" -eq "$(signal_status XFSZ)" ] || fail "exit status $status, expected SIGXFSZ's"
    [ ! -s "$err" ] || fail "standard error is not empty"
    status=0
    (ulimit -f 1 && exec env --ignore-signal=XFSZ "$program" >>"$out" 2>"$err") || status=$?
    expect_write_error "File too large"
    # With standard error at the limit as well, the report is lost too, and only
    # the exit status tells of the failure.
    head -c 1024 /dev/zero >"$err"
    status=0
    (ulimit -f 1 && exec env --ignore-signal=XFSZ "$program" >>"$out" 2>>"$err") || status=$?
    [ "$status" -eq 1 ] || fail "with standard error at the limit too: exit status $status, expected 1"
    cmp -s "$err" <(head -c 1024 /dev/zero) ||
        fail "with standard error at the limit too, something was written past it"
    ;;
out-of-memory)
    [ -n "${FAILING_MALLOC:-}" ] || fail "FAILING_MALLOC names no library"
    expect_every_failed_allocation_survived_or_aborted
    ;;
memcheck)
    # Quiet unless something is wrong; any error or any leaked or unreleased block fails the run.
    "${VALGRIND:-valgrind}" -q --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
        --error-exitcode=99 "$program" >"$out" 2>"$err" || status=$?
    expect_clean_run
    ;;
*)
    fail "unknown case"
    ;;
esac
printf 'ok %s\n' "$case"
