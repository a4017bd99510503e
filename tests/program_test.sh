#!/usr/bin/env bash
# Runs the gradebook program as a separate process in one situation, a case,
# and checks its standard output, standard error and exit status.
#
# usage: program_test.sh PROGRAM EXPECTED_OUTPUT CASE WORK [EMULATOR...]
#
# Each case is a function case_NAME below; the build registers it as the test
# program.NAME, with each _ written as -. A program built for another system
# runs under the EMULATOR command, such as Wine.
#
# WORK is the case's own folder: the script makes it anew and removes it when
# the case ends. It removes nothing when WORK holds files that it did not make.
#
# The cases use bash 3.2 and the POSIX options of the usual tools. What a case
# needs beyond them, the build gives it in the environment, and the case
# reaches it only there: the Linux tools STRACE, STDBUF, SCRIPT and GNU_ENV (GNU
# env), FAILING_MALLOC (a library to preload) and VALGRIND. A case that lacks
# one is skipped, with status 77. SYSTEM names the system the program is for.
set -Eeuo pipefail
unset CDPATH

program=$1
expected=$2
case=$3
work=$4
shift 4
run=("$@" "$program")

# The shells that a case starts read no startup file of the caller's.
unset BASH_ENV ENV

# What this script reports goes to its own standard error, kept as descriptor
# 8, also where a command's standard error is sent elsewhere.
exec 8>&2
trap 'printf "FAIL %s: line %s exited with status %s: %s\n" "$case" "$LINENO" "$?" "$BASH_COMMAND" >&8' ERR

made=$work/.made-by-program-test
if [ -e "$work" ] && [ ! -e "$made" ] && ! { [ -d "$work" ] && [ -z "$(ls -A "$work")" ]; }; then
    printf 'FAIL %s: %s holds files that this script did not make; it removes nothing\n' \
        "$case" "$work" >&8
    exit 1
fi
rm -rf "$work"
mkdir -p "$work"
: >"$made"

# Every command that the case starts leads a process group of its own, listed
# in groups. The one EXIT trap ends each of them and removes WORK, whether the
# case passes, fails, or a signal ends it; neither the ERR trap nor a further
# signal may cut it short. A case killed outright leaves WORK for its next run
# to replace, and what it started ends at its time limit.
groups=""
clean_up() {
    trap - ERR
    trap '' HUP INT PIPE TERM
    local group
    for group in $groups; do
        kill -KILL -- "-$group" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap clean_up EXIT

out=$work/out
err=$work/err

# Each line break as the program writes it: CR LF on Windows.
cr=""
[ "${SYSTEM:-}" != Windows ] || cr=$'\r'
sed "s/\$/$cr/" <"$expected" >"$work/expected"
expected=$work/expected

fail() {
    printf 'FAIL %s: %s\n' "$case" "$*" >&8
    if [ -s "$err" ]; then
        printf 'standard error was:\n' >&8
        cat "$err" >&8
    fi
    if [ -s "$work/strace" ]; then
        printf 'strace said:\n' >&8
        cat "$work/strace" >&8
    fi
    exit 1
}

skip() {
    printf 'skipped %s: %s\n' "$case" "$*"
    exit 77
}

# Skips the case unless the build gives it each of the named variables.
needs() {
    local name
    for name in "$@"; do
        [ -n "${!name:-}" ] ||
            skip "this build gives it no $name; the configure's line \"gradebook: the program cases get no\" says why"
    done
}

# Starts a command in the background, leading a process group of its own.
start() {
    set -m
    "$@" 8>&- &
    set +m
    groups="$groups $!"
}

# Runs a command in a process group of its own and waits for it, for at most
# limit seconds; then ends what is left of the group, such as a child that a
# traced program forked. Sets status.
limit=60
run_within_limit() {
    local job watchdog
    start "$@"
    job=$!
    # The watchdog ends the job's group at the time limit, or as soon as the
    # case itself has gone, as when it was killed outright.
    # shellcheck disable=SC2016 # expanded by the watchdog's shell
    start "$BASH" -c '
        for ((tick = 0; tick < $1 * 4; tick++)); do
            kill -0 -- "-$3" 2>/dev/null || exit 0
            kill -0 "$4" 2>/dev/null || exec kill -KILL -- "-$3"
            sleep 0.25
        done
        : >"$2"
        kill -KILL -- "-$3"' _ "$limit" "$work/late" "$job" "$$" </dev/null >/dev/null 2>&1
    watchdog=$!
    status=0
    # bash's own line about a job that a signal ended is left out.
    wait "$job" 2>/dev/null || status=$?
    kill -KILL -- "-$job" "-$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    groups=${groups%" $job $watchdog"}
    [ ! -e "$work/late" ] || fail "this did not end within $limit seconds: $*"
}

# Fails unless the program's standard output is the expected output, and shows
# where the two first differ.
expect_whole_output() {
    cmp -s "$expected" "$out" && return
    printf 'standard output is not the expected output:\n' >&8
    diff "$expected" "$out" | head -n 20 >&8 || true
    fail "$@"
}

# A normal run: exit status 0, the whole transcript byte for byte, nothing on stderr.
expect_clean_run() {
    expect_whole_output "the run printed another transcript (exit status $status)"
    [ "$status" -eq 0 ] || fail "the run printed the transcript, but exited with status $status"
    [ ! -s "$err" ] || fail "the run printed the transcript, but standard error is not empty"
}

# A run whose output could not be written: exit status 1 and one line on stderr
# that names the reason.
expect_write_error() {
    local want="gradebook: cannot write to standard output: $1"
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    printf '%s%s\n' "$want" "$cr" | cmp -s - "$err" || fail "standard error is not the one line: $want"
}

# The exit status of a command that a signal ended.
signal_status() {
    echo $((128 + $(kill -l "$1")))
}

# Under a tracer, LeakSanitizer cannot run, and stdbuf's preloaded library
# comes before the sanitizer's runtime; leaks are checked by the other cases.
allow_tracing() {
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:verify_asan_link_order=0"
}

# The program as strace starts it: a shell between the two opens $err as the
# program's standard error, while strace's own is $work/strace. What strace
# says of itself never mixes with what the program says.
# shellcheck disable=SC2016 # expanded by the shell between them
own_stderr='exec "$0" 2>"$1"'
with_own_stderr=(/bin/sh -c "$own_stderr" "$program" "$err")

# Runs the program once with standard output of the given kind, and with the
# k-th write to it failing with EIO. Sets status. strace counts only the writes
# to the path of standard output, which leaves out the writes that a
# sanitizer's runtime makes to its own pipes.
run_with_failed_write() {
    local kind=$1 k=$2
    local rule=inject=write:error=EIO:when=$k
    local traced=("$STRACE" -o /dev/null -e trace=write -e "$rule")
    case $kind in
    file)
        # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
        run_within_limit "${traced[@]}" -P "$out" -- "${with_own_stderr[@]}" >"$out" 2>"$work/strace"
        ;;
    pipe | line-buffered-pipe)
        # A named pipe, so that strace can tell the writes to it by its path.
        # Neither end's open waits for the other: on Linux a FIFO opens for
        # reading and writing at once, and while it is open so, each end opens
        # at once too. The reader gets its end alone, so that it sees the end
        # of the output when the program's end closes. env stands in for
        # stdbuf where the buffering is left as it is.
        local pipe=$work/pipe reader buffering=(env)
        [ -p "$pipe" ] || mkfifo "$pipe"
        [ "$kind" = pipe ] || buffering=("$STDBUF" -oL)
        # shellcheck disable=SC2094 # one FIFO, opened for both ends on purpose
        exec 5<>"$pipe" 6<"$pipe" 7>"$pipe" 5<&-
        start cat <&6 >"$out" 6<&- 7>&-
        reader=$!
        run_within_limit "${buffering[@]}" "${traced[@]}" -P "$pipe" -- "${with_own_stderr[@]}" \
            >&7 6<&- 7>&- 2>"$work/strace"
        exec 6<&- 7>&-
        wait "$reader" || fail "the reader of the pipe failed"
        groups=${groups%" $reader"}
        ;;
    terminal)
        # A pseudo-terminal, which C stdio line-buffers; it turns each line
        # break into CR LF on the way out, which are taken back to LF. Nothing
        # but the program writes to it: the shell that script starts reads no
        # startup file, and runs without LC_ALL, of which a shell warns when it
        # names a locale that the machine lacks; strace gives it back to the
        # program.
        local keep_locale=""
        [ -z "${LC_ALL+set}" ] || keep_locale="LC_ALL=$LC_ALL"
        # shellcheck disable=SC2016 # expanded by the shell that script starts
        run_within_limit "$GNU_ENV" -u LC_ALL SHELL=/bin/sh KEEP_LOCALE="$keep_locale" \
            STRACE="$STRACE" RULE="$rule" OWN_STDERR="$own_stderr" PROGRAM="$program" ERR="$err" \
            STRACE_ERR="$work/strace" \
            "$SCRIPT" -qec '
                set -- -o /dev/null -e trace=write -e "$RULE" -P "$(tty)"
                [ -z "$KEEP_LOCALE" ] || set -- -E "$KEEP_LOCALE" "$@"
                exec "$STRACE" "$@" -- /bin/sh -c "$OWN_STDERR" "$PROGRAM" "$ERR" 2>"$STRACE_ERR"
                ' /dev/null </dev/null >"$work/terminal"
        tr -d '\r' <"$work/terminal" >"$out"
        ;;
    esac
}

# The lines of a file.
lines_of() {
    wc -l <"$1" | tr -d ' '
}

# Fails unless the output of a run whose write failed is what the run wrote
# before that write: the expected output up to the end of a line.
expect_nothing_after_the_failed_write() {
    local written
    written=$(lines_of "$out")
    head -n "$written" "$expected" | cmp -s - "$out" ||
        expect_whole_output "the output is not the transcript up to the failed write"
}

# Fails unless the output of a run whose write failed is the expected output
# with one piece of whole lines left out. Sets went_on to 1 when lines follow
# the piece, else to 0.
expect_all_but_the_failed_write() {
    local all written lost before
    all=$(lines_of "$expected")
    written=$(lines_of "$out")
    lost=$((all - written))
    ((lost > 0)) || expect_whole_output "no line of the transcript was lost"
    for ((before = 0; before <= written; before++)); do
        if { head -n "$before" "$expected" && tail -n "+$((before + lost + 1))" "$expected"; } |
            cmp -s - "$out"; then
            went_on=$((before + lost < all))
            return
        fi
    done
    expect_whole_output "the output is not the transcript less the lines of the failed write"
}

# Makes each write of a run fail in turn, k = 1, 2, ..., on one kind of stream.
# Every run that lost a write must report it. On a file or a pipe, which C
# stdio fills in blocks, the run writes nothing more after the failed write. On
# a line-buffered stream it may go on with the lines that follow, and does so
# in some of the runs. The first k past the last write must give a clean run.
# On a fully buffered stream the run makes one write per flushed line, 12 in
# all.
expect_every_failed_write_reported() {
    local kind=$1 k went_on runs_that_went_on=0
    allow_tracing
    for ((k = 1; k <= 100; k++)); do
        run_with_failed_write "$kind" "$k"
        # A run that succeeds must have lost nothing: it is the first one
        # whose k is past its last write.
        if [ "$status" -eq 0 ]; then
            case=$case.write-$k expect_clean_run
            break
        fi
        case $kind in
        file | pipe)
            ! cmp -s "$expected" "$out" ||
                case=$case.write-$k fail "exit status $status, yet all of the output arrived"
            case=$case.write-$k expect_nothing_after_the_failed_write
            ;;
        *)
            case=$case.write-$k expect_all_but_the_failed_write
            runs_that_went_on=$((runs_that_went_on + went_on))
            ;;
        esac
        case=$case.write-$k expect_write_error "Input/output error"
        printf '%s: write %d failed, and the run reported it\n' "$kind" "$k"
    done
    local writes=$((k - 1))
    ((writes < 100)) || fail "no run completed"
    case $kind in
    file | pipe) ((writes == 12)) || fail "$writes writes, expected 12" ;;
    *)
        ((writes >= 12)) || fail "$writes writes, expected at least one per flushed line"
        ((runs_that_went_on > 0)) || fail "no run wrote anything after its failed write"
        ;;
    esac
    printf '%s: each of %d writes failed in turn was reported\n' "$kind" "$writes"
}

# Runs the program once with its k-th call of malloc failing, by way of the
# library that FAILING_MALLOC names, which records the call that it failed in
# $work/failed-allocation. Sets status. The library is named to the loader by
# its file name in its folder, as LD_PRELOAD splits a path at blanks.
run_with_failed_allocation() {
    local k=$1
    rm -f "$work/failed-allocation"
    run_within_limit env GRADEBOOK_FAIL_ALLOCATION="$k" \
        GRADEBOOK_FAILED_ALLOCATION="$work/failed-allocation" \
        LD_LIBRARY_PATH="${FAILING_MALLOC%/*}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        LD_PRELOAD="${FAILING_MALLOC##*/}" "$program" >"$out" 2>"$err"
}

# Makes each call of malloc in a run fail in turn, k = 1, 2, ..., which covers
# every allocation of operator new. A run either does without the memory and
# prints the whole transcript, or ends as an allocation that is not caught
# ends it: after a part of the transcript, the C++ runtime reports
# std::bad_alloc and aborts. The first k that no call reaches must give a clean
# run.
expect_every_failed_allocation_survived_or_aborted() {
    local k aborted=0 failed printed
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
            echo "$failed: the run did without it"
            ;;
        "$(signal_status ABRT)")
            aborted=$((aborted + 1))
            printed=$(wc -c <"$out" | tr -d ' ')
            head -c "$printed" "$expected" | cmp -s - "$out" ||
                case="$case ($failed)" expect_whole_output \
                    "the output is not the start of the transcript (the run ended with SIGABRT)"
            grep -q 'std::bad_alloc' "$err" ||
                case="$case ($failed)" fail "the run ended with SIGABRT, but not on std::bad_alloc"
            echo "$failed: the run ended with SIGABRT after $printed bytes of the transcript"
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
    ((aborted > 0)) ||
        fail "none of the $calls failed calls of malloc ended the run; is $FAILING_MALLOC preloaded?"
    echo "each of $calls calls of malloc failed in turn: $aborted runs ended with SIGABRT"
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

case_plain() {
    run_within_limit "${run[@]}" >"$out" 2>"$err"
    expect_clean_run
}

case_arguments() {
    run_within_limit "${run[@]}" extra --help -- '' 'CS999 A very long course name' >"$out" 2>"$err"
    expect_clean_run
}

case_stdin_closed() {
    run_within_limit "${run[@]}" <&- >"$out" 2>"$err"
    expect_clean_run
}

case_stdin_empty() {
    run_within_limit "${run[@]}" </dev/null >"$out" 2>"$err"
    expect_clean_run
}

case_stdin_held_open() {
    # Standard input is a FIFO that the program itself holds open for writing
    # too, and on which nothing comes, so any read of it would wait until the
    # time limit ends the run.
    mkfifo "$work/stdin"
    run_within_limit "${run[@]}" <>"$work/stdin" >"$out" 2>"$err"
    expect_clean_run
}

case_no_environment() {
    # Windows programs need some variables of the environment to start at all.
    [ "${SYSTEM:-}" != Windows ] || skip "a Windows program does not start without an environment"
    run_within_limit env -i "${run[@]}" >"$out" 2>"$err"
    expect_clean_run
}

case_full_device() {
    [ -w /dev/full ] || skip "this host has no /dev/full"
    run_within_limit "${run[@]}" >/dev/full 2>"$err"
    expect_write_error "No space left on device"
}

case_stdout_closed() {
    # Standard input is given, whatever this script was given: Wine puts a handle
    # of its own on the lowest closed descriptor, and with standard input closed
    # too, that would be standard output.
    run_within_limit "${run[@]}" </dev/null >&- 2>"$err"
    expect_write_error "Bad file descriptor"
}

# Runs the program into a reader that takes the first line and leaves; exits
# with the program's status. Run in the background, in a shell of its own.
read_the_first_line() {
    set +e +o pipefail
    trap - ERR
    "$GNU_ENV" --default-signal=PIPE "$program" 2>"$err" | head -n 1 >"$out"
    exit "${PIPESTATUS[0]}"
}

case_work_folder_of_another() {
    # Given a WORK folder that holds a file it did not make, the script runs no
    # case and leaves the folder as it was.
    mkdir "$work/another"
    echo kept >"$work/another/file"
    run_within_limit bash "$0" "$program" "$expected" plain "$work/another" >"$out" 2>"$err"
    [ "$status" -eq 1 ] || fail "given a folder that holds another's file: exit status $status, expected 1"
    [ "$(cat "$work/another/file")" = kept ] || fail "the folder of another's was changed"
    grep -q 'did not make' "$err" || fail "the script did not say why it ran no case"
}

case_early_reader() {
    # The reader takes one line and leaves, while the program may still be
    # writing. With SIGPIPE's default action, which the program gets here
    # whatever this script was given, the program either finishes first (0) or
    # is ended by SIGPIPE (128 + 13). It must not hang, it must print nothing on
    # standard error, and the reader must get the first line. Whether a write
    # meets the broken pipe at all is a race, so a program that took SIGPIPE for
    # a failed write is caught here only in the runs where the reader leaves
    # first; broken-pipe-default, whose reader is gone before the start, catches
    # that every time.
    needs GNU_ENV
    run_within_limit read_the_first_line
    case $status in
    0 | "$(signal_status PIPE)") [ ! -s "$err" ] || fail "standard error is not empty" ;;
    *) fail "exit status $status, expected 0 or SIGPIPE's" ;;
    esac
    [ "$(cat "$out")" = "$(head -n 1 "$expected")" ] || fail "the reader did not get the first line"
}

case_lost_write_file() {
    needs STRACE
    expect_every_failed_write_reported file
}

case_lost_write_pipe() {
    needs STRACE
    expect_every_failed_write_reported pipe
}

case_lost_write_line_buffered_pipe() {
    needs STRACE STDBUF
    expect_every_failed_write_reported line-buffered-pipe
}

case_lost_write_terminal() {
    needs STRACE SCRIPT GNU_ENV
    expect_every_failed_write_reported terminal
}

case_close_once() {
    # The run closes its standard output itself, once, and the close succeeds.
    # Every close of the run is traced, in every thread: strace's -P would drop
    # a second close(1), as the descriptor no longer names the file by then.
    needs STRACE
    allow_tracing
    run_within_limit "$STRACE" -f -o "$work/trace" -e trace=close -- "${with_own_stderr[@]}" \
        >"$out" 2>"$work/strace"
    expect_clean_run
    local closes
    closes=$(sed -n 's/^[0-9]* *\(close(1)\)/\1/p' "$work/trace" | tr -s ' ')
    closes=${closes//$'\n'/; }
    [ "$closes" = "close(1) = 0" ] ||
        fail "expected one successful close(1) of standard output, traced: ${closes:-none}"
}

case_close_fails() {
    # A file system that takes every write and reports the failure only at close.
    needs STRACE
    allow_tracing
    # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
    run_within_limit "$STRACE" -o /dev/null -e trace=close -e inject=close:error=EIO -P "$out" \
        -- "${with_own_stderr[@]}" >"$out" 2>"$work/strace"
    expect_whole_output "the run printed another transcript (exit status $status)"
    expect_write_error "Input/output error"
}

case_broken_pipe_ignored() {
    needs GNU_ENV
    open_pipe_without_reader
    run_within_limit "$GNU_ENV" --ignore-signal=PIPE "$program" >&4 2>"$err"
    expect_write_error "Broken pipe"
}

case_broken_pipe_default() {
    needs GNU_ENV
    open_pipe_without_reader
    run_within_limit "$GNU_ENV" --default-signal=PIPE "$program" >&4 2>"$err"
    [ "$status" -eq "$(signal_status PIPE)" ] || fail "exit status $status, expected SIGPIPE's"
    [ ! -s "$err" ] || fail "standard error is not empty"
}

# Runs a command that may write files of at most one block, 1024 bytes. Run in
# the background, in a shell of its own.
within_a_block() {
    ulimit -f 1 && exec "$@"
}

case_file_size_limit() {
    # The output file already holds the whole limit of 1024 bytes, so the first
    # write past it exceeds the limit; the file for stderr stays below it.
    needs GNU_ENV
    local limited=(within_a_block "$GNU_ENV")
    head -c 1024 /dev/zero >"$out"
    run_within_limit "${limited[@]}" --default-signal=XFSZ "$program" >>"$out" 2>"$err"
    [ "$status" -eq "$(signal_status XFSZ)" ] || fail "exit status $status, expected SIGXFSZ's"
    [ ! -s "$err" ] || fail "standard error is not empty"
    run_within_limit "${limited[@]}" --ignore-signal=XFSZ "$program" >>"$out" 2>"$err"
    expect_write_error "File too large"
    # With standard error at the limit as well, the report is lost too, and only
    # the exit status tells of the failure.
    head -c 1024 /dev/zero >"$err"
    run_within_limit "${limited[@]}" --ignore-signal=XFSZ "$program" >>"$out" 2>>"$err"
    [ "$status" -eq 1 ] || fail "with standard error at the limit too: exit status $status, expected 1"
    head -c 1024 /dev/zero | cmp -s - "$err" ||
        fail "with standard error at the limit too, something was written past it"
}

case_out_of_memory() {
    needs FAILING_MALLOC
    expect_every_failed_allocation_survived_or_aborted
}

case_memcheck() {
    # Quiet unless something is wrong; any error or any leaked or unreleased block fails the run.
    needs VALGRIND
    run_within_limit "$VALGRIND" -q --leak-check=full --show-leak-kinds=all \
        --errors-for-leak-kinds=all --error-exitcode=99 "$program" >"$out" 2>"$err"
    expect_clean_run
}

function=case_${case//-/_}
[ "$(type -t "$function")" = function ] || fail "no such case"
"$function"
printf 'ok %s\n' "$case"
