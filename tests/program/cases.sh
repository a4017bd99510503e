# shellcheck shell=bash
# The program cases, which harness.sh beside this file runs. Every function
# case_NAME is a case, the test program.NAME, so a helper here is named
# otherwise. A case, with what each line does:
#
#   time_limit stdin_empty 90     # optional: its TIMEOUT, if not 60 seconds
#   case_stdin_empty() {
#       needs GNU_ENV             # optional: skipped unless the build gives it
#       run_reading gradebook </dev/null
#                                 # a run: the word gradebook stands for the
#                                 # program; its output is read into $out
#       expect_clean_run          # a check of that run: status 0, the whole
#                                 # transcript and nothing on standard error
#   }
#
# "run TOOL... gradebook ARGUMENT..." runs it under tools, its standard output
# that of run. After a run, $status is its exit status and $err holds its
# standard error. $expected is the transcript, $work the case's own folder,
# where a file that the case makes for a run must exist before the run starts.
# Each run must be looked at by a check (expect_...) before the next run and
# by the case's end.

# Set by the harness for each case.
declare work out err status expected write_error_line write_error_example

case_plain() {
    run_reading gradebook
    expect_clean_run
}

case_arguments() {
    run_reading gradebook extra --help -- '' 'CS999 A very long course name'
    expect_clean_run
}

case_stdin_closed() {
    run_reading gradebook <&-
    expect_clean_run
}

case_stdin_empty() {
    run_reading gradebook </dev/null
    expect_clean_run
}

case_stdin_held_open() {
    # Standard input is a FIFO that the program itself holds open for writing
    # too, and on which nothing comes, so any read of it would wait until the
    # time limit ends the run.
    mkfifo "$work/stdin"
    run_reading gradebook <>"$work/stdin"
    expect_clean_run
}

case_no_environment() {
    # Windows programs need some variables of the environment to start at all.
    [ "${SYSTEM:-}" != Windows ] || skip "a Windows program does not start without an environment"
    run_reading env -i gradebook
    expect_clean_run
}

case_full_device() {
    # README's example of a failed write: the run must print what it shows,
    # the line on standard error and then the status.
    [ -w /dev/full ] || skip "this host has no /dev/full"
    run gradebook >/dev/full
    expect_write_error "${write_error_line##*: }"
    [ "$write_error_line"$'\n'"status $status"$'\n' = "$write_error_example" ] ||
        fail "README's example shows other lines than the run printed"
}

case_stdout_closed() {
    # Standard input is given, whatever this script was given: Wine puts a handle
    # of its own on the lowest closed descriptor, and with standard input closed
    # too, that would be standard output.
    run gradebook </dev/null >&-
    expect_write_error "Bad file descriptor"
}

case_early_reader() {
    # The reader takes one line and leaves, while the program may still be
    # writing. With SIGPIPE's default action, which the program gets here
    # whatever this script was given, the program either finishes first (0) or
    # is ended by SIGPIPE (128 + 13). It must not hang, it must print nothing on
    # standard error, and the reader must get the first line. Whether a write
    # meets the broken pipe at all is a race, so a program that took SIGPIPE for
    # a failed write is caught here only in the runs where the reader leaves
    # first; broken_pipe_default, whose reader is gone before the start, catches
    # that every time.
    needs GNU_ENV
    run_reading first_line_only "$GNU_ENV" --default-signal=PIPE gradebook
    case $status in
    0 | "$(signal_status PIPE)") expect_no_error_output ;;
    *) fail "exit status $status, expected 0 or SIGPIPE's" ;;
    esac
    [ "$(cat "$out")" = "$(head -n 1 "$expected")" ] || fail "the reader did not get the first line"
}

time_limit lost_write_file 300
case_lost_write_file() {
    needs STRACE
    expect_every_failed_write_reported file
}

time_limit lost_write_pipe 300
case_lost_write_pipe() {
    needs STRACE
    expect_every_failed_write_reported pipe
}

time_limit lost_write_line_buffered_pipe 300
case_lost_write_line_buffered_pipe() {
    needs STRACE STDBUF
    expect_every_failed_write_reported line-buffered-pipe
}

time_limit lost_write_terminal 300
case_lost_write_terminal() {
    needs STRACE SCRIPT
    expect_a_terminal
    expect_every_failed_write_reported terminal
}

case_close_once() {
    # The run closes its standard output itself, once, and the close succeeds.
    # Every close of the run is traced, in every process: strace's -P would
    # drop a second close(1), as the descriptor no longer names the file by
    # then. The program's own closes are those that the first process traced
    # makes after it last became another program: strace starts the recorder,
    # which becomes the program.
    needs STRACE
    allow_tracing
    : >"$work/trace"
    run_reading "$STRACE" -f --seccomp-bpf -o "$work/trace" -e trace=close,execve -- gradebook
    expect_clean_run
    local closes
    closes=$(awk '
        NR == 1 { pid = $1 }
        $1 == pid && $2 ~ /^execve\(/ && / = 0$/ { execs++; closes = ""; sep = "" }
        $1 == pid && $2 ~ /^close\(1\)/ { sub(/^[0-9]+ +/, ""); gsub(/ +/, " "); closes = closes sep $0; sep = "; " }
        END { if (execs < 2) print "no start of the program"; else print closes }
        ' "$work/trace")
    [ "$closes" != "no start of the program" ] || broken "the trace shows no start of the program"
    [ "$closes" = "close(1) = 0" ] ||
        fail "expected one successful close(1) of standard output, traced: ${closes:-none}"
}

case_close_fails() {
    # A file system that takes every write and reports the failure only at close.
    needs STRACE
    allow_tracing
    # shellcheck disable=SC2094 # strace takes the path to filter its trace; it reads nothing from it
    run "$STRACE" -f --seccomp-bpf -o /dev/null -e trace=close -e inject=close:error=EIO -P "$out" -- gradebook >"$out"
    expect_whole_output "the run printed another transcript (exit status $status)"
    expect_write_error "Input/output error"
}

case_broken_pipe_ignored() {
    needs GNU_ENV
    open_pipe_without_reader
    run "$GNU_ENV" --ignore-signal=PIPE gradebook >&4
    expect_write_error "Broken pipe"
}

case_broken_pipe_default() {
    needs GNU_ENV
    open_pipe_without_reader
    run "$GNU_ENV" --default-signal=PIPE gradebook >&4
    expect_status "$(signal_status PIPE)" "SIGPIPE's"
    expect_no_error_output
}

case_file_size_limit() {
    # The output file already holds the whole limit of 1024 bytes, so the first
    # write past it exceeds the limit; the file for stderr stays below it.
    needs GNU_ENV
    one_block >"$out"
    run within_a_block "$GNU_ENV" --default-signal=XFSZ gradebook >>"$out"
    expect_status "$(signal_status XFSZ)" "SIGXFSZ's"
    expect_no_error_output
    run within_a_block "$GNU_ENV" --ignore-signal=XFSZ gradebook >>"$out"
    expect_write_error "File too large"
    # With standard error at the limit as well, the report is lost too, and only
    # the exit status tells of the failure.
    one_block >"$err"
    keep_error_output=yes run within_a_block "$GNU_ENV" --ignore-signal=XFSZ gradebook >>"$out"
    expect_status 1 "with standard error at the limit too"
    one_block | cmp -s - "$err" || fail "with standard error at the limit too, something was written past it"
}

time_limit out_of_memory 300
case_out_of_memory() {
    needs FAILING_MALLOC
    expect_every_failed_allocation_survived_or_aborted
}
