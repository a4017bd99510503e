# shellcheck shell=bash
# The machinery of the program cases, sourced by tests/program_cases.sh: it
# runs one case, which runs the gradebook program as a separate process, and
# checks what the program wrote, what it said on standard error and its exit
# status.
#
# usage: program_cases.sh PROGRAM EXPECTED_OUTPUT CASE CASES_DIR [EMULATOR...]
#        program_cases.sh --list
#
# --list prints the name of each case, a function case_NAME of the cases
# file, with each _ written as -; the build registers each as program.NAME. A
# program built for another system runs under the EMULATOR command, such as
# Wine.
#
# Each run of a case works in a new folder of its own in CASES_DIR, WORK, and
# removes it when it ends, also when HUP, INT, PIPE or TERM ends it. Two runs
# of one case never share a folder. A run that SIGKILL ends leaves its folder.
#
# The harness and the cases use bash 3.2, the POSIX options of the usual
# tools, and mktemp -d. What a case needs beyond them, the build gives it in
# the environment: the Linux tools STRACE, STDBUF, SCRIPT and GNU_ENV (GNU
# env), FAILING_MALLOC (a library to preload) and VALGRIND. A case that lacks
# one is skipped, with status 77. SYSTEM names the system the program is for.
set -Eeuo pipefail
unset CDPATH
# The shells that a case starts read no startup file of the caller's.
unset BASH_ENV ENV

# Each line break as the program writes it: CR LF on Windows.
cr=""
[ "${SYSTEM:-}" != Windows ] || cr=$'\r'

# Every run of the program, and the whole of what it starts, has this limit in
# seconds.
limit=60

# What the harness reports goes to its own standard error, kept as descriptor
# 8, also where a command's standard error is sent elsewhere.
exec 8>&2

work=""
watchdog_pid=""
runs=0
checks=0
case=""

report() {
    printf '%s\n' "$*" >&8 || true
}

# Ends the case as failed: says why, then shows FILE under LABEL when it
# holds anything.
end_failed() {
    report "FAIL $case: $1"
    if [ -s "$2" ]; then
        report "$3"
        cat "$2" >&8 || true
    fi
    exit 1
}

# A fault of the program: the case fails and says what differs.
fail() {
    end_failed "$*" "${err:-}" "standard error was:"
}

# The case could not make its situation: it fails without blaming the
# program, and shows what the tools said.
broken() {
    end_failed "the case could not test the program: $*" "$work/tools" "the tools around the program said:"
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

# Sets what HUP, INT, PIPE and TERM do. With "exit", a signal ends the case,
# and the EXIT trap cleans up, as does one that came while they were
# deferred; with "defer", a signal is only noted.
on_signals() {
    local signal
    for signal in HUP:129 INT:130 PIPE:141 TERM:143; do
        # shellcheck disable=SC2064 # the status is known now
        case $1 in
        exit) trap "exit ${signal#*:}" "${signal%:*}" ;;
        defer) trap "pending_exit=${signal#*:}" "${signal%:*}" ;;
        esac
    done
    [ "$1" != exit ] || [ -z "$pending_exit" ] || exit "$pending_exit"
}
pending_exit=""

# Ends each process group named in a file, one per line.
end_groups_in() {
    local group
    [ ! -s "$1" ] || while read -r group; do
        kill -KILL -- "-$group" 2>/dev/null || true
    done <"$1"
}

# Ends the watchdog and every process group of a run that is under way,
# then removes WORK. A further signal cannot cut it short.
clean_up() {
    trap - ERR
    trap '' HUP INT PIPE TERM
    [ -z "$watchdog_pid" ] || kill -KILL -- "-$watchdog_pid" 2>/dev/null || true
    [ -z "$work" ] || {
        end_groups_in "$work/groups"
        rm -rf "$work"
    }
}

# The watchdog of a run, started before anything else of it, in the
# background: it ends the groups named in WORK/groups when the limit has
# passed, and then marks the run late; or as soon as the case itself is gone.
# The run ends it.
watchdog() {
    local tick case_pid=$$
    set +e +m
    trap - ERR EXIT HUP INT PIPE TERM
    for ((tick = 0; tick < limit * 4; tick++)); do
        kill -0 "$case_pid" 2>/dev/null || break
        sleep 0.25
    done
    ((tick < limit * 4)) || : >"$work/late"
    end_groups_in "$work/groups"
    exit 0
}

# The shell that starts the program and records its own exit status, whatever
# the tools around it do: recorder STATUS_FILE ERR_FILE PROGRAM [ARGUMENT...].
# The program's standard error is appended to ERR_FILE; what the shell says of
# a program that a signal ended goes to its own.
# shellcheck disable=SC2016 # expanded by the recorder's shell
recorder='status=$1 err=$2
shift 2
(exec "$@" 2>>"$err")
echo "$?" >"$status"'

# Runs a command that starts the program through the recorder, in a process
# group of its own, with a watchdog. With reading set, its standard output is
# a pipe whose reader writes it to $out, and the run ends when the output
# does. The tools' own standard error goes to WORK/tools. Sets status to the
# program's exit status. Fails when the program left a process running after
# it ended, such as a child that holds its output; a tool that never started
# the program fails the case without blaming the program.
launch() {
    local job reader="" job_status=0 left="" group
    # Emptied, not removed, which would cost a process each.
    : >"$work/status"
    : >"$work/groups"
    [ -n "${keep_error_output:-}" ] || : >"$err"
    # Until each process of the run is on record, a signal is only noted.
    on_signals defer
    set -m
    watchdog </dev/null >/dev/null 2>&1 8>&- &
    watchdog_pid=$!
    if [ -n "${reading:-}" ]; then
        [ -p "$work/pipe" ] || mkfifo "$work/pipe"
        # This shell opens both ends and hands one to each side, so that no
        # open waits for a peer, however the shell ends: a FIFO opens for
        # reading and writing at once (on Linux, and in the BSDs' code that
        # macOS shares), and while it is open so, each end opens at once too.
        # shellcheck disable=SC2094 # one FIFO, opened for both ends on purpose
        exec 5<>"$work/pipe" 6<"$work/pipe" 7>"$work/pipe" 5<&-
        cat <&6 >"$out" 6<&- 7>&- 8>&- &
        reader=$!
        echo "$reader" >>"$work/groups"
        "$@" 2>"$work/tools" >&7 6<&- 7>&- 8>&- &
        job=$!
        exec 6<&- 7>&-
    else
        "$@" 2>"$work/tools" 8>&- &
        job=$!
    fi
    echo "$job" >>"$work/groups"
    set +m
    on_signals exit
    runs=$((runs + 1))
    # bash's own line about a job that a signal ended is left out.
    wait "$job" 2>/dev/null || job_status=$?
    # Every tool waits for what it started, so once the job has ended nothing
    # of the run may be left but the reader. An emulator may leave processes
    # of its own, which are ended but not judged.
    while read -r group; do
        if [ "$group" != "$reader" ] && kill -0 -- "-$group" 2>/dev/null; then
            [ -n "$emulated" ] || [ -e "$work/late" ] || left=yes
            kill -KILL -- "-$group" 2>/dev/null || true
        fi
    done <"$work/groups"
    # The output ends when the last process that holds it has gone.
    [ -z "$reader" ] || wait "$reader" 2>/dev/null || true
    kill -KILL -- "-$watchdog_pid" 2>/dev/null || true
    wait "$watchdog_pid" 2>/dev/null || true
    watchdog_pid=""
    : >"$work/groups"
    if [ -e "$work/late" ]; then
        [ -s "$work/status" ] || fail "the run did not end within $limit seconds"
        fail "the program ended, but its output was still held open at the limit of $limit seconds"
    fi
    [ -z "$left" ] || fail "the program left a process running after it ended"
    [ -s "$work/status" ] ||
        broken "the program did not start: $1 ended with status $job_status"
    read -r status <"$work/status"
}

# run [TOOL [ARGUMENT...]...] gradebook [ARGUMENT...]
#
# Runs the program once, as the word gradebook stands in the command: under
# the tools before it, with the arguments after it. Its standard output is
# that of this call, and its standard error goes to $err. Sets status to the
# program's own exit status.
run() {
    local words=() word placed=""
    for word in "$@"; do
        if [ -z "$placed" ] && [ "$word" = gradebook ]; then
            words+=(/bin/sh -c "$recorder" recorder "$work/status" "$err" "${program_command[@]}")
            placed=yes
        else
            words+=("$word")
        fi
    done
    [ -n "$placed" ] || broken "the case runs no program: its command has no word gradebook"
    launch "${words[@]}"
}

# As run, with the program's standard output a pipe whose reader writes it to
# $out. The run ends when the output does, as its reader sees it.
run_reading() {
    local reading=yes
    run "$@"
}

# The checks. Each counts, so that a case that checks nothing fails.

# Fails unless the program's standard output is the expected output, and
# shows where the two first differ.
expect_whole_output() {
    checks=$((checks + 1))
    cmp -s "$expected" "$out" && return
    report "standard output is not the expected output:"
    diff "$expected" "$out" | head -n 20 >&8 || true
    fail "$@"
}

expect_status() {
    checks=$((checks + 1))
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1${2:+ ($2)}"
}

expect_no_error_output() {
    checks=$((checks + 1))
    [ ! -s "$err" ] || fail "standard error is not empty"
}

# A normal run: exit status 0, the whole transcript byte for byte, nothing on
# standard error. The message for another transcript can be given.
expect_clean_run() {
    expect_whole_output "${1:-the run printed another transcript} (exit status $status)"
    [ "$status" -eq 0 ] || fail "the run printed the transcript, but exited with status $status"
    [ ! -s "$err" ] || fail "the run printed the transcript, but standard error is not empty"
}

# A run whose output could not be written: exit status 1 and one line on
# standard error that names the reason.
expect_write_error() {
    local want="gradebook: cannot write to standard output: $1" said=""
    checks=$((checks + 1))
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    # The whole file, read by the shell itself; a text holds no NUL byte.
    IFS= read -r -d '' said <"$err" || true
    [ "$said" = "$want$cr"$'\n' ] || fail "standard error is not the one line: $want"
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

# Fails unless the output of a run whose write failed is the expected output
# with one piece of whole lines left out, and at least one. Sets went_on to 1
# when lines follow the piece, else to 0; where both readings fit, to 0.
expect_all_but_one_piece() {
    local found
    checks=$((checks + 1))
    # Both files are read whole, as one record each; a text holds no byte 1.
    found=$(awk 'BEGIN { RS = "\001" }
        NR == FNR { expected = $0; next }
        { output = $0 }
        END {
            all = split(expected, line, "\n") - 1
            written = gsub("\n", "\n", output)
            lost = all - written
            if (lost <= 0) { print "whole"; exit }
            for (before = written; before >= 0; before--) {
                text = ""
                for (i = 1; i <= all; i++)
                    if (i <= before || i > before + lost) text = text line[i] "\n"
                if (text == output) { print (before < written); exit }
            }
            print "other"
        }' "$expected" "$out")
    case $found in
    0 | 1) went_on=$found ;;
    whole) fail "exit status $status, yet all of the output arrived" ;;
    *)
        report "standard output is not the expected output:"
        diff "$expected" "$out" | head -n 20 >&8 || true
        fail "the output is not the transcript less the lines of the failed write"
        ;;
    esac
}

# The tools that cases run the program under.

# Runs a command into a reader that takes the first line and leaves.
first_line_only() {
    set +e +o pipefail
    trap - ERR
    "$@" | head -n 1
}

# Runs a command that may write files of at most one block, 1024 bytes.
within_a_block() {
    ulimit -f 1 && exec "$@"
}

# Writes one block of 1024 zero bytes.
one_block() {
    dd if=/dev/zero bs=1024 count=1 2>/dev/null
}

# Makes descriptor 4 a FIFO whose only reader has gone before the run starts:
# every write to it finds a broken pipe.
open_pipe_without_reader() {
    mkfifo "$work/fifo"
    # Opening for reading and writing does not wait for a peer; the program's
    # write end, fd 4, is opened next, and then the reader is closed.
    # shellcheck disable=SC2094 # one FIFO, opened for both ends on purpose
    exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
}

# Skips the case when script cannot make a pseudo-terminal here, as in a
# container without /dev/pts.
expect_a_terminal() {
    local said
    said=$("$SCRIPT" -qec 'tty' /dev/null </dev/null 2>&1) ||
        skip "script cannot make a pseudo-terminal here: $said"
}

# Runs the program under strace, with the write rule given, in a
# pseudo-terminal that script makes. Nothing but the program writes to the
# terminal: the shell that script starts reads no startup file, names its
# process group for the clean-up, sends what strace says to WORK/tools, and
# runs without LC_ALL, of which a shell warns when it names a locale that the
# machine lacks; strace gives it back to the program. Run in the background, in
# a shell of its own.
in_a_terminal() {
    export SHELL=/bin/sh STRACE RULE=$1 RECORDER=$recorder STATUS=$work/status ERR=$err
    export PROGRAM=$program GROUPS_FILE=$work/groups TOOLS=$work/tools KEEP_LOCALE=""
    [ -z "${LC_ALL+set}" ] || KEEP_LOCALE="LC_ALL=$LC_ALL"
    unset LC_ALL
    # shellcheck disable=SC2016 # expanded by the shell that script starts
    exec "$SCRIPT" -qec '
        echo "$$" >>"$GROUPS_FILE"
        set -- -f -o /dev/null -e trace=write -e "$RULE" -P "$(tty)"
        [ -z "$KEEP_LOCALE" ] || set -- -E "$KEEP_LOCALE" "$@"
        exec "$STRACE" "$@" -- /bin/sh -c "$RECORDER" recorder "$STATUS" "$ERR" "$PROGRAM" 2>>"$TOOLS"
        ' /dev/null
}

# Runs the program once with standard output of the given kind, and with the
# k-th write to it failing with EIO. Sets status. strace counts only the writes
# to the path of standard output, which leaves out the writes that a
# sanitizer's runtime makes to its own pipes.
run_with_failed_write() {
    local kind=$1 k=$2
    local rule=inject=write:error=EIO:when=$k
    local traced=("$STRACE" -f -o /dev/null -e trace=write -e "$rule")
    case $kind in
    file)
        # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
        run "${traced[@]}" -P "$out" -- gradebook >"$out"
        ;;
    pipe)
        run_reading "${traced[@]}" -P "$work/pipe" -- gradebook
        ;;
    line-buffered-pipe)
        run_reading "$STDBUF" -oL "${traced[@]}" -P "$work/pipe" -- gradebook
        ;;
    terminal)
        # A pseudo-terminal, which C stdio line-buffers; it turns each line
        # break into CR LF on the way out, which are taken back to LF.
        launch in_a_terminal "$rule" </dev/null >"$work/terminal"
        tr -d '\r' <"$work/terminal" >"$out"
        ;;
    esac
}

# Makes each write of a run fail in turn, k = 1, 2, ..., on one kind of stream.
# Every run that lost a write must report it. On a file or a pipe, which C
# stdio fills in blocks, the run writes nothing more after the failed write,
# and makes one write per flushed line, 12 in all. On a line-buffered stream
# it may go on with the lines that follow, and does so in some of the runs,
# which shows that the stream was line-buffered. The first k past the last
# write must give a clean run.
expect_every_failed_write_reported() {
    local kind=$1 k went_on runs_that_went_on=0 run_case=$case
    allow_tracing
    for ((k = 1; k <= 100; k++)); do
        case=$run_case.write-$k
        run_with_failed_write "$kind" "$k"
        # A run that succeeds must have lost nothing: it is the first one
        # whose k is past its last write.
        if [ "$status" -eq 0 ]; then
            expect_clean_run "the run reported success without the whole transcript, when write $k was to fail"
            break
        fi
        expect_all_but_one_piece
        case $kind in
        file | pipe) ((went_on == 0)) || fail "the run wrote more after its failed write" ;;
        *) runs_that_went_on=$((runs_that_went_on + went_on)) ;;
        esac
        expect_write_error "Input/output error"
        printf '%s: write %d failed, and the run reported it\n' "$kind" "$k"
    done
    case=$run_case
    local writes=$((k - 1))
    ((writes < 100)) || fail "no run completed"
    case $kind in
    file | pipe) ((writes == 12)) || fail "$writes writes, expected 12" ;;
    *)
        ((writes >= 12)) || fail "$writes writes, expected at least one per flushed line"
        ((runs_that_went_on > 0)) ||
            broken "no run wrote anything after its failed write, so standard output was not line-buffered"
        ;;
    esac
    printf '%s: each of %d writes failed in turn was reported\n' "$kind" "$writes"
}

# Makes each call of malloc in a run fail in turn, k = 1, 2, ..., by way of
# the library that FAILING_MALLOC names, which records the call that it failed
# in WORK/failed-allocation; this covers every allocation of operator new. A
# run either does without the memory and prints the whole transcript, or ends
# as an allocation that is not caught ends it: after a part of the
# transcript, the C++ runtime reports std::bad_alloc and aborts. The first k
# that no call reaches must give a clean run. The library is named to the
# loader by its file name in its folder, as LD_PRELOAD splits a path at blanks.
expect_every_failed_allocation_survived_or_aborted() {
    local k aborted=0 failed printed run_case=$case
    for ((k = 1; k <= 1000; k++)); do
        rm -f "$work/failed-allocation"
        program_command=(env GRADEBOOK_FAIL_ALLOCATION="$k"
            GRADEBOOK_FAILED_ALLOCATION="$work/failed-allocation"
            LD_LIBRARY_PATH="${FAILING_MALLOC%/*}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
            LD_PRELOAD="${FAILING_MALLOC##*/}" "$program")
        run_reading gradebook
        if [ ! -e "$work/failed-allocation" ]; then
            case=$run_case.allocation-$k expect_clean_run
            break
        fi
        failed=$(cat "$work/failed-allocation")
        case="$run_case ($failed)"
        case $status in
        0)
            expect_clean_run
            echo "$failed: the run did without it"
            ;;
        "$(signal_status ABRT)")
            aborted=$((aborted + 1))
            printed=$(wc -c <"$out" | tr -d ' ')
            checks=$((checks + 1))
            dd if="$expected" bs=1 count="$printed" 2>/dev/null | cmp -s - "$out" ||
                expect_whole_output "the output is not the start of the transcript (the run ended with SIGABRT)"
            grep -q 'std::bad_alloc' "$err" || fail "the run ended with SIGABRT, but not on std::bad_alloc"
            echo "$failed: the run ended with SIGABRT after $printed bytes of the transcript"
            ;;
        *)
            fail "exit status $status, expected 0 or SIGABRT's"
            ;;
        esac
    done
    case=$run_case
    local calls=$((k - 1))
    ((calls < 1000)) || fail "no run completed"
    # The program's own allocations must have been among those failed: a
    # library that was not preloaded fails none.
    ((aborted > 0)) ||
        broken "none of the $calls failed calls of malloc ended the run; is $FAILING_MALLOC preloaded?"
    echo "each of $calls calls of malloc failed in turn: $aborted runs ended with SIGABRT"
}

# Runs the case that the arguments name, or lists the cases.
run_case() {
    local function names name
    if [ "${1:-}" = --list ]; then
        names=$(declare -F | sed -n 's/^declare -f case_//p')
        for name in $names; do
            case $name in
            *[!a-z0-9_]*)
                echo "program_cases.sh: case_$name: a case's name after case_ is lowercase letters, digits and _" >&2
                exit 1
                ;;
            esac
            echo "${name//_/-}"
        done
        return
    fi
    [ "$#" -ge 4 ] || {
        echo "usage: program_cases.sh PROGRAM EXPECTED_OUTPUT CASE CASES_DIR [EMULATOR...] | --list" >&2
        exit 2
    }
    program=$1
    given_expected=$2
    case=$3
    local cases_dir=$4
    shift 4
    emulator=("$@")
    emulated=""
    [ "$#" -eq 0 ] || emulated=yes
    program_command=(${emulator[@]+"${emulator[@]}"} "$program")
    function=case_${case//-/_}
    [ "$(type -t "$function")" = function ] || {
        report "FAIL $case: there is no such case"
        exit 1
    }

    trap 'report "FAIL $case: line $LINENO exited with status $?: $BASH_COMMAND"' ERR
    trap clean_up EXIT
    on_signals exit
    mkdir -p "$cases_dir"
    work=$(mktemp -d "$cases_dir/$case.XXXXXX")
    out=$work/out
    err=$work/err
    expected=$work/expected
    sed "s/\$/$cr/" <"$given_expected" >"$expected"

    "$function"
    ((runs > 0)) || broken "the case never ran the program"
    ((checks > 0)) || broken "the case checked nothing"
    printf 'ok %s\n' "$case"
}
