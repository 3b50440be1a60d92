#!/bin/sh
# Standard output that goes away or fails: a reader that closes the pipe ends
# the program at once and quietly (status 141, as a broken pipe gives), even
# when the caller ignores SIGPIPE; a full disk or a closed descriptor is
# reported on standard error with status 1 instead of being lost silently.
# A failing script's report then goes to standard error too.
# Usage: output_ends.sh KEL
kel=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { printf 'FAIL %s\n' "$*"; failed=1; }

printf 'Kel [] repeat i 1000000 [print i]\nwrite %%%s/finished "yes"' "$dir" > "$dir/million.kel"

# check_pipe <name>: runs the script into `head -1` in the current shell.
check_pipe() {
    rm -f "$dir/finished"
    first=$( { "$kel" "$dir/million.kel" 2>"$dir/err"; echo $? >"$dir/status"; } | head -1)
    [ "$first" = 1 ] || fail "$1: first line '$first'"
    [ "$(cat "$dir/status")" = 141 ] || fail "$1: status $(cat "$dir/status")"
    [ -s "$dir/err" ] && fail "$1: said $(cat "$dir/err")"
    [ -e "$dir/finished" ] && fail "$1: the script ran on after its reader left"
}
check_pipe pipe
trap '' PIPE
check_pipe pipe-sigpipe-ignored
trap - PIPE

# A failing descriptor: status 1 and the reason on standard error.
"$kel" "$dir/million.kel" >/dev/full 2>"$dir/err"
status=$?
[ $status = 1 ] || fail "full disk: status $status"
grep -q 'No space left on device' "$dir/err" || fail "full disk: said '$(cat "$dir/err")'"

"$kel" "$dir/million.kel" >&- 2>"$dir/err"
status=$?
[ $status = 1 ] || fail "closed stdout: status $status"
grep -q 'cannot write to standard output' "$dir/err" || fail "closed stdout: said '$(cat "$dir/err")'"

# The report of a script's error is no output to lose: with standard output
# closed, full, or a pipe no one reads, it goes to standard error, after the
# output error's line (none for a reader gone), and the status stays 1.
printf 'Kel []\n1 / 0\n' > "$dir/fails.kel"
check_report() {  # check_report <name> <cause said, or "">
    status=$1; shift
    name=$1 cause=$2
    [ "$status" = 1 ] || fail "$name, a failing script: status $status"
    if [ -n "$cause" ]; then
        head -1 "$dir/err" | grep -q "^\*\*\* Output Error: .*$cause" || fail "$name, a failing script: first said '$(cat "$dir/err")'"
        report=$(sed -n 2p "$dir/err")
    else
        report=$(head -1 "$dir/err")
    fi
    [ "$report" = "*** Math Error: attempt to divide by zero" ] || fail "$name, a failing script: said '$(cat "$dir/err")'"
    grep -q '^\*\*\* Near : 1 / 0' "$dir/err" || fail "$name, a failing script: the report cut '$(cat "$dir/err")'"
}
"$kel" "$dir/fails.kel" >&- 2>"$dir/err"
check_report $? "closed stdout" 'Bad file descriptor'
"$kel" "$dir/fails.kel" >/dev/full 2>"$dir/err"
check_report $? "full disk" 'No space left on device'
# A pipe whose only reader closed before the program started: every write
# to it fails (EPIPE).
mkfifo "$dir/fifo"
exec 4<>"$dir/fifo" 5>"$dir/fifo"
exec 4<&-
"$kel" "$dir/fails.kel" >&5 2>"$dir/err"
check_report $? "pipe with no reader" ''
exec 5>&-

exit $failed
