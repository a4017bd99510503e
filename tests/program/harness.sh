#!/usr/bin/env bash
# Runs one program case, a function case_NAME of cases.sh beside this file,
# or lists the cases. A case runs the gradebook program as a separate process
# and checks what it wrote, what it said on standard error and its exit
# status.
#
# usage: harness.sh PROGRAM EXPECTED_OUTPUT CASE FOLDER [EMULATOR...]
#        harness.sh --list
#
# --list prints a line "NAME SECONDS" for each case: the name after case_ and
# its time limit. The build registers each as the test program.NAME with that
# TIMEOUT; CTest ends a case that runs past it. A program built for another
# system runs under the EMULATOR command, such as Wine. With VALGRIND set, the
# program runs under valgrind's memcheck, and any error or block left fails
# the run.
#
# A case works in FOLDER, which it makes anew: the runs' empty working folder
# cwd, their TMPDIR tmp and HOME home, and what the case keeps of each run. It
# removes FOLDER when the case passes or is skipped, and leaves it, with what
# the runs wrote, when the case fails or is ended. A lock on FOLDER.lock, which
# the system lets go when the case ends in any way, keeps a second run of the
# same case, as from a second ctest in the same tree, waiting until the first
# has ended.
#
# After each run, no file may be new in FOLDER, nor any in cwd, tmp or home.
# On Linux each run has a mark in its environment, and a process that still
# has it after the run fails the case and is killed, wherever the process
# went: another process group or session, or a parent of its own.
#
# The harness and the cases use bash 3.2 and the POSIX options of the usual
# tools, and perl for the lock. What a case needs beyond them, the build gives
# it in the environment: the Linux tools STRACE, STDBUF, SCRIPT and GNU_ENV
# (GNU env), and FAILING_MALLOC (a library to preload). A case that lacks one
# is skipped, with status 77. SYSTEM names the system the program is for, and
# WRITE_ERROR_EXAMPLE the file that holds what README's example of a failed
# write prints.
set -Eeuo pipefail
# The shells that a case starts read no startup file of the caller's.
unset CDPATH BASH_ENV ENV

# Each line break as the program writes it: CR LF on Windows.
cr=""
[ "${SYSTEM:-}" != Windows ] || cr=$'\r'

# A case's time limit, in seconds, unless cases.sh gives it another.
default_time_limit=60

# The harness's own reports go to descriptor 8, its standard error, also
# where a command's standard error is sent elsewhere.
exec 8>&2

case="" work="" unchecked="" runs=0 program="" given_expected="" harness=""

# time_limit CASE SECONDS, in cases.sh: gives the case another time limit.
time_limit() {
    printf -v "time_limit_$1" '%s' "$2"
}

report() {
    printf '%s\n' "$*" >&8 || true
}

# end_failed REASON [LABEL FILE]...: ends the case as failed, says why,
# shows each FILE that holds anything under its LABEL, and names the folder
# that it leaves for a look.
end_failed() {
    report "FAIL $case: $1"
    shift
    while [ "$#" -ge 2 ]; do
        if [ -s "$2" ]; then
            report "$1"
            cat "$2" >&8 || true
        fi
        shift 2
    done
    kept_folder
    exit 1
}

kept_folder() {
    [ -z "$work" ] || report "what the runs wrote is kept in $work"
}

# A fault of the program: the case fails and says what differs.
fail() {
    end_failed "$*" "standard error was:" "${err:-}"
}

# The case could not make its situation, or is wrong itself: it fails
# without blaming the program, and shows what the tools said.
broken() {
    end_failed "the case could not test the program: $*" \
        "the tools around the program said:" "$work/tools" "standard error was:" "${err:-}"
}

skip() {
    printf 'skipped %s: %s\n' "$case" "$*"
    remove_folder
    exit 77
}

remove_folder() {
    cd "$folder_parent"
    rm -rf "$work"
}

# Skips the case unless the build gives it each of the named variables.
needs() {
    local name
    for name in "$@"; do
        [ -n "${!name:-}" ] ||
            skip "this build gives it no $name; the configure's line \"gradebook: the program cases get no\" says why"
    done
}

# The command that tools run in place of the program: recorder STARTED_FILE
# ERR_FILE [NAME=VALUE...] -- PROGRAM [ARGUMENT...]. It is a small sh script
# that writes to STARTED_FILE, which shows that the tools did start the
# program, and then execs the program with the variables given and its
# standard error appended to ERR_FILE. So what the tools themselves say on
# standard error stays apart from what the program says. Every tool of the
# cases passes the program's exit status on as its own.
# shellcheck disable=SC2016 # expanded by the recorder's shell
recorder='started=$1 err=$2
shift 2
while [ "$1" != -- ]; do export "$1"; shift; done
shift
echo >"$started"
exec "$@" 2>>"$err"'

# entries NAME: sets the variable named to the names in WORK and in its
# folders cwd, tmp and home, such as out and cwd/made, each after a line
# break, by the shell's own globs.
entries() {
    local list
    shopt -s dotglob nullglob
    list=("$work"/* "$work"/cwd/* "$work"/tmp/* "$work"/home/*)
    shopt -u dotglob nullglob
    printf -v "$1" '\n%s' "${list[@]#"$work"/}"
}

# Sets marked to the numbers of the processes whose environment holds the
# run's mark, by one look at /proc with grep. A process that has ended, a
# zombie included, shows an empty environment, and one of another user none
# that can be read. grep fails, with status 2, on a process that ends while it
# reads, and finds nothing with status 1.
look_for_marked_processes() {
    local file
    grep -lsxzF -e "GRADEBOOK_RUN=$mark" /proc/[0-9]*/environ >"$work/marked" || true
    marked=""
    while IFS= read -r file; do
        file=${file#/proc/}
        marked="$marked ${file%/environ}"
    done <"$work/marked"
}

# Fails the case when a process of the run still runs after it, and kills
# each one first, also those that one of them started while it was looked
# for.
expect_no_process_left() {
    local marked pid described="" command rounds=0
    look_for_marked_processes
    [ -n "$marked" ] || return 0
    for pid in $marked; do
        command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || true
        described="$described; $pid ${command% }"
    done
    while [ -n "$marked" ] && ((rounds < 10)); do
        # shellcheck disable=SC2086 # one number a word
        kill -KILL $marked 2>/dev/null || true
        rounds=$((rounds + 1))
        look_for_marked_processes
    done
    fail "the run left processes running after it ended, now killed:${described#;}"
}

# launch DESCRIPTION COMMAND...: runs a command that starts the program, as a
# job, in the empty folder WORK/cwd, with TMPDIR and HOME in empty folders of
# WORK. With reading set, its standard output is a pipe that this shell reads
# to its end into $out, and the run ends when the output does. The tools' own
# standard error goes to WORK/tools. Sets status to the program's exit
# status. Fails when a process of the run is left after it, and when the run
# made a file in WORK or in its folders.
launch() {
    local job job_status=0 text made="" file before after
    [ -z "$unchecked" ] || broken "no check looked at its $unchecked"
    runs=$((runs + 1))
    unchecked="run $runs ($1)"
    shift
    : >"$work/started"
    : >"$work/tools"
    [ -e "$out" ] || : >"$out"
    [ -n "${keep_error_output:-}" ] || : >"$err"
    [ -z "${reading:-}" ] || [ -p "$work/pipe" ] || mkfifo "$work/pipe"
    entries before
    mark="$work#$runs"
    # With job control on, the job keeps this shell's standard input, closed
    # or not, and its signals' actions, where bash gives an asynchronous
    # command /dev/null and ignores SIGINT and SIGQUIT in it.
    set -m
    if [ -n "${reading:-}" ]; then
        # Both ends are opened here, so that neither open waits for a peer: a
        # FIFO opens for reading and writing at once (on Linux, and in the
        # BSDs' code that macOS shares), and while it is open so, each end
        # opens at once too.
        # shellcheck disable=SC2094 # one FIFO, opened for both ends on purpose
        exec 5<>"$work/pipe" 6<"$work/pipe" 7>"$work/pipe" 5<&-
        GRADEBOOK_RUN=$mark TMPDIR=$work/tmp HOME=$work/home \
            "$@" 2>"$work/tools" >&7 6<&- 7>&- 8>&- 9>&- &
        job=$!
        set +m
        exec 7>&-
        read_text text <&6
        exec 6<&-
    else
        GRADEBOOK_RUN=$mark TMPDIR=$work/tmp HOME=$work/home "$@" 2>"$work/tools" 8>&- 9>&- &
        job=$!
        set +m
    fi
    wait "$job" 2>/dev/null || job_status=$?
    [ -z "${reading:-}" ] || printf '%s' "$text" >"$out"
    # Under an emulator, whose own processes outlive a run, none are judged.
    # strace -f ends only after every process that it traced, so a run under
    # it cannot leave one: a process that the program left would keep the run
    # going until the case's limit.
    [ -n "$emulated" ] || [ -z "$look_at_proc" ] || [ -n "${followed:-}" ] || expect_no_process_left
    entries after
    if [ "$after" != "$before" ]; then
        before=$before$'\n'
        while [ -n "$after" ]; do
            after=${after#$'\n'}
            file=${after%%$'\n'*}
            after=${after#"$file"}
            [[ $before == *$'\n'"$file"$'\n'* ]] || made="$made $file"
        done
    fi
    if [ -n "$made" ]; then
        [ -z "$emulated" ] || broken "the run made files, which may be the emulator's:$made"
        fail "the run made files, in the case's folder or in its working folder, TMPDIR or HOME:$made"
    fi
    [ -n "${direct:-}" ] || [ -s "$work/started" ] ||
        broken "the program did not start: $1 ended with status $job_status"
    status=$job_status
}

# The program with no tool around it: the job becomes the program, with the
# variables given and its standard error appended to $err.
run_directly() {
    local setting
    trap - ERR
    for setting in ${program_environment[@]+"${program_environment[@]}"}; do
        # shellcheck disable=SC2163 # each setting is NAME=VALUE
        export "$setting"
    done
    exec "${program_command[@]}" "$@" 2>>"$err"
}

# run [TOOL [ARGUMENT...]...] gradebook [ARGUMENT...]
#
# Runs the program once, as the word gradebook stands in the command: under
# the tools before it, with the arguments after it. Its standard output is
# that of this call, and its standard error goes to $err. Sets status to the
# program's own exit status.
run() {
    local words=() word placed="" direct="" followed="" previous=""
    if [ "$1" = gradebook ]; then
        direct=yes
        shift
        launch "gradebook${*:+ $*}" run_directly "$@"
        return
    fi
    for word in "$@"; do
        if [ -z "$placed" ] && [ "$word" = gradebook ]; then
            words+=(/bin/sh -c "$recorder" recorder "$work/started" "$err"
                ${program_environment[@]+"${program_environment[@]}"} -- "${program_command[@]}")
            placed=yes
        else
            words+=("$word")
        fi
        [ "$previous $word" != "${STRACE:-} -f" ] || followed=yes
        previous=$word
    done
    [ -n "$placed" ] || broken "its command has no word gradebook: $*"
    launch "$*" "${words[@]}"
}

# As run, with the program's standard output a pipe whose reader writes it to
# $out. The run ends when the output does, as its reader sees it.
run_reading() {
    local reading=yes
    run "$@"
}

# Sets the variable named to all that standard input holds, read by the
# shell itself. A NUL byte, which no text of the program holds, ends the read;
# the text then ends in the word NUL, so that it matches no text, and the rest
# is read and dropped, so that no writer waits.
read_text() {
    if IFS= read -r -d '' "$1"; then
        printf -v "$1" '%s<NUL>' "${!1}"
        cat >/dev/null
    fi
}

# The checks. Each looks at the last run; a run that no check looks at fails
# its case.

expect_whole_output() {
    local text
    unchecked=""
    read_text text <"$out"
    [ "$text" != "$expected_text" ] || return 0
    report "standard output is not the expected output:"
    diff "$expected" "$out" | head -n 20 >&8 || true
    fail "$@"
}

expect_status() {
    unchecked=""
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1${2:+ ($2)}"
}

# Standard error holds what it must not. Under an emulator, whose own words
# go there too, that cannot be put down to the program.
unwanted_error_output() {
    [ -z "$emulated" ] || broken "$1, and under the emulator the emulator's words go there too"
    fail "$1"
}

expect_no_error_output() {
    unchecked=""
    [ ! -s "$err" ] || unwanted_error_output "standard error is not empty"
}

# A normal run: exit status 0, the whole transcript byte for byte, nothing on
# standard error. The message for another transcript can be given.
expect_clean_run() {
    expect_whole_output "${1:-the run printed another transcript} (exit status $status)"
    [ "$status" -eq 0 ] || fail "the run printed the transcript, but exited with status $status"
    [ ! -s "$err" ] || unwanted_error_output "the run printed the transcript, but standard error is not empty"
}

# A run whose output could not be written: exit status 1 and one line on
# standard error that names the reason.
expect_write_error() {
    local want="$write_error_prefix: $1" said
    unchecked=""
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    read_text said <"$err"
    [ "$said" = "$want$cr"$'\n' ] && return 0
    case $said in
    *"$want"*) unwanted_error_output "standard error holds more than the one line: $want" ;;
    *) fail "standard error is not the one line: $want" ;;
    esac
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
# when lines follow the piece, else to 0; where both readings fit, to 0. The
# lines of the expected output are in expected_lines, each with its line break.
expect_all_but_one_piece() {
    local text without written all=${#expected_lines[@]} lost before i kept
    unchecked=""
    read_text text <"$out"
    without=${text//$'\n'/}
    written=$((${#text} - ${#without}))
    lost=$((all - written))
    ((lost > 0)) || fail "exit status $status, yet all of the output arrived"
    for ((before = written; before >= 0; before--)); do
        kept=""
        for ((i = 0; i < all; i++)); do
            ((i >= before && i < before + lost)) || kept=$kept${expected_lines[i]}
        done
        if [ "$kept" = "$text" ]; then
            went_on=$((before < written))
            return 0
        fi
    done
    report "standard output is not the expected output:"
    diff "$expected" "$out" | head -n 20 >&8 || true
    fail "the output is not the transcript less the lines of the failed write"
}

# Sets expected_lines to the lines of the expected output, each with its line
# break.
split_expected_lines() {
    local rest=$expected_text
    expected_lines=()
    while [ -n "$rest" ]; do
        case $rest in
        *$'\n'*) expected_lines+=("${rest%%$'\n'*}"$'\n') rest=${rest#*$'\n'} ;;
        *) expected_lines+=("$rest") rest="" ;;
        esac
    done
}

# The tools that cases run the program under.

# Runs a command into a reader that takes the first line and leaves, and
# passes on the command's status.
first_line_only() {
    set +e
    trap - ERR
    "$@" | head -n 1
    exit "${PIPESTATUS[0]}"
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
# terminal: the shell that script starts reads no startup file, sends what
# its tools say to WORK/tools, and runs without LC_ALL, of which a shell warns
# when it names a locale that the machine lacks; strace gives it back to the
# program. Run as a job of launch.
in_a_terminal() {
    export SHELL=/bin/sh STRACE RULE=$1 RECORDER=$recorder STARTED=$work/started ERR=$err
    export PROGRAM=$program TOOLS=$work/tools KEEP_LOCALE=""
    [ -z "${LC_ALL+set}" ] || KEEP_LOCALE="LC_ALL=$LC_ALL"
    unset LC_ALL
    # shellcheck disable=SC2016 # expanded by the shell that script starts
    exec "$SCRIPT" -qec '
        set -- -f --seccomp-bpf -o /dev/null -e trace=write -e "$RULE" -P "$(tty 2>>"$TOOLS")"
        [ -z "$KEEP_LOCALE" ] || set -- -E "$KEEP_LOCALE" "$@"
        exec "$STRACE" "$@" -- /bin/sh -c "$RECORDER" recorder "$STARTED" "$ERR" -- "$PROGRAM" 2>>"$TOOLS"
        ' /dev/null
}

# Runs the program once with standard output of the given kind, and with the
# k-th write to it failing with EIO. Sets status. strace counts only the writes
# to the path of standard output, which leaves out the writes that a
# sanitizer's runtime makes to its own pipes.
run_with_failed_write() {
    local kind=$1 k=$2
    local rule=inject=write:error=EIO:when=$k
    local traced=("$STRACE" -f --seccomp-bpf -o /dev/null -e trace=write -e "$rule")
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
        # A pseudo-terminal, which C stdio line-buffers, and which writes each
        # line break as CR LF; the expected lines are taken so.
        local followed=yes
        launch "gradebook on a terminal under strace -e $rule" in_a_terminal "$rule" </dev/null >"$out"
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
    if [ "$kind" = terminal ]; then
        expected_text=${expected_text//$'\n'/$'\r\n'}
        printf '%s' "$expected_text" >"$work/expected-on-a-terminal"
        expected=$work/expected-on-a-terminal
    fi
    split_expected_lines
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
    local k aborted=0 failed text said run_case=$case abort_status
    abort_status=$(signal_status ABRT)
    for ((k = 1; k <= 1000; k++)); do
        : >"$work/failed-allocation"
        program_environment=(GRADEBOOK_FAIL_ALLOCATION="$k"
            GRADEBOOK_FAILED_ALLOCATION="$work/failed-allocation"
            LD_LIBRARY_PATH="${FAILING_MALLOC%/*}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
            LD_PRELOAD="${FAILING_MALLOC##*/}")
        run_reading gradebook
        if [ ! -s "$work/failed-allocation" ]; then
            case=$run_case.allocation-$k expect_clean_run
            break
        fi
        read -r failed <"$work/failed-allocation"
        case="$run_case ($failed)"
        case $status in
        0)
            expect_clean_run
            echo "$failed: the run did without it"
            ;;
        "$abort_status")
            aborted=$((aborted + 1))
            unchecked=""
            read_text text <"$out"
            [ "${expected_text:0:${#text}}" = "$text" ] ||
                expect_whole_output "the output is not the start of the transcript (the run ended with SIGABRT)"
            read_text said <"$err"
            case $said in
            *std::bad_alloc*) ;;
            *) fail "the run ended with SIGABRT, but not on std::bad_alloc" ;;
            esac
            echo "$failed: the run ended with SIGABRT after ${#text} bytes of the transcript"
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

# absolute NAME PATH: sets the variable named to the path, made absolute, as
# the case works in a folder of its own.
absolute() {
    case $2 in
    /*) printf -v "$1" '%s' "$2" ;;
    *) printf -v "$1" '%s' "$PWD/$2" ;;
    esac
}

# Takes the lock on FOLDER.lock, by way of perl's flock on descriptor 9, which
# this shell holds open for the case's lifetime: the system lets the lock go
# when the last holder of the descriptor ends, however it ends. 2 is LOCK_EX
# and 4 LOCK_NB wherever flock is, and perl starts faster without Fcntl.
lock_folder() {
    exec 9>>"$work.lock"
    perl -e 'flock(STDIN, 2 | 4) or exit 1' <&9 && return 0
    report "another run of $case holds $work; this one waits for it to end"
    perl -e 'flock(STDIN, 2) or die "flock: $!\n"' <&9
}

# Runs the case that the arguments name.
run_case() {
    [ "$#" -ge 4 ] || {
        echo "usage: harness.sh PROGRAM EXPECTED_OUTPUT CASE FOLDER [EMULATOR...] | --list" >&2
        exit 2
    }
    absolute program "$1"
    absolute given_expected "$2"
    case=$3
    local function=case_$3
    absolute work "$4"
    folder_parent=${work%/*}
    shift 4
    emulator=("$@")
    emulated=""
    [ "$#" -eq 0 ] || emulated=yes
    look_at_proc=""
    [ "${SYSTEM:-}" != Linux ] || [ ! -r /proc/self/environ ] || look_at_proc=yes
    program_command=(${emulator[@]+"${emulator[@]}"} "$program")
    program_environment=()
    [ -z "${VALGRIND:-}" ] || program_command=("$VALGRIND" -q --leak-check=full
        --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=99 "${program_command[@]}")
    declare -F "$function" >/dev/null || {
        report "FAIL $case: there is no such case"
        exit 1
    }

    trap 'report "FAIL $case: line $LINENO exited with status $?: $BASH_COMMAND"; kept_folder' ERR
    [ -d "$folder_parent" ] || mkdir -p "$folder_parent"
    lock_folder
    [ ! -e "$work" ] || rm -rf "$work"
    mkdir "$work" "$work/cwd" "$work/tmp" "$work/home"
    out=$work/out
    err=$work/err
    read_text expected_text <"$given_expected"
    # README's example of a failed write: the line on standard error, whose
    # part before the reason every failed write prints, and the status.
    read_text write_error_example <"${WRITE_ERROR_EXAMPLE:?names the file that holds what the example of a failed write prints}"
    write_error_line=${write_error_example%%$'\n'*}
    write_error_prefix=${write_error_line%: *}
    expected=$given_expected
    if [ -n "$cr" ]; then
        expected_text=${expected_text//$'\n'/$cr$'\n'}
        expected=$work/expected
        printf '%s' "$expected_text" >"$expected"
    fi
    : >"$work/marked"
    cd "$work/cwd"

    "$function"
    ((runs > 0)) || broken "the case never ran the program"
    [ -z "$unchecked" ] || broken "no check looked at its $unchecked"
    remove_folder
    printf 'ok %s\n' "$case"
}

# Every case of the file is defined before any runs, wherever it stands.
absolute harness "${BASH_SOURCE[0]}"
# shellcheck source=cases.sh
. "${harness%/*}/cases.sh"

case ${1:-} in
--list)
    for name in $(declare -F | sed -n 's/^declare -f case_//p'); do
        case $name in
        *[!a-z0-9_]*)
            echo "cases.sh: case_$name: a case's name after case_ is lowercase letters, digits and _" >&2
            exit 1
            ;;
        esac
        limit=time_limit_$name
        echo "$name ${!limit:-$default_time_limit}"
    done
    ;;
*) run_case "$@" ;;
esac
