#!/bin/sh
# Memory at its limits, as a user meets them. PART is one of:
#   room      under a 1 GB address-space limit the program starts, holds
#             200 MB and keeps its depth errors;
#   depth     under a limit that leaves a stack of a few MB, deep recursion
#             still ends in stack-overflow (the frame depth fits the stack);
#   fill      under a small limit every way of filling memory raises
#             no-memory that try catches, and the script goes on;
#   uncaught  the same with no try: the report, and status 1, no abort;
#   console   the fills fed to the console through a pipe: it catches and
#             goes on, and ends as asked;
#   libraries with memory full the libraries opened on demand fail with
#             no-memory, and work once it is given back;
#   report    with memory full, a script's error that nothing catches (a
#             word with no value, a user's error): its report, status 1;
#   images    images made and dropped keep the peak resident set small;
#   overwrite a file of 700 MB with a second name written over (in place)
#             under a 2 GB limit: its old bytes wait aside in a file, not
#             in memory, and the write succeeds.
# With --sanitized the address checker runs: it reserves terabytes of
# shadow address space and cannot start under an address-space limit, so
# every part but images is skipped, and images keeps no peak bound (its
# quarantine holds freed pixels back on purpose).
# Usage: memory_limits.sh KEL SUPPORT-DIR PART [--sanitized]
kel=$1 support=$2 part=$3 sanitized=$4
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
HOME=$dir
export HOME
failed=0
fail() { printf 'FAIL %s: %s\n' "$part" "$*"; failed=1; }

# A small limit: the arena takes a part of what it leaves, so filling it
# takes a fraction of a second.
small=150000

# run <limit> <part>: the support script's part, in its folder, under the
# address-space limit (KB); output in $dir/out, status in $status.
run() {
    (cd "$support" && ulimit -v "$1" && KEL_MEMORY_PART=$2 exec "$kel" memory_limits.kel) >"$dir/out" 2>&1
    status=$?
}

if [ -n "$sanitized" ] && [ "$part" != images ]; then
    echo "skipped under the address checker: no address-space limit can be set"
    exit 0
fi

case $part in
room)
    run 1000000 room
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    ;;
depth)
    run 90000 depth
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    ;;
fill)
    run $small fill
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    ;;
uncaught)
    run $small uncaught
    [ $status = 1 ] || fail "status $status"
    grep -q '^\*\*\* Internal Error: not enough memory' "$dir/out" || fail "said: $(cat "$dir/out")"
    ;;
console)
    cat >"$dir/session" <<'KEL'
b: copy []
r: try [forever [append/only b copy [1 2 3 4 5 6 7 8]]]
b: none
print ["caught" r/id]
b: copy []
r: try [forever [append b context [a: 1]]]
b: none
print ["caught" r/id]
print "the end"
KEL
    (ulimit -v $small && exec "$kel" <"$dir/session") >"$dir/out" 2>&1
    status=$?
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    [ "$(grep -c '^caught no-memory$' "$dir/out")" = 2 ] || fail "said: $(cat "$dir/out")"
    grep -q '^the end$' "$dir/out" || fail "said: $(cat "$dir/out")"
    ;;
libraries)
    run $small libraries
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    ;;
report)
    KEL_MEMORY_ERROR=word
    export KEL_MEMORY_ERROR
    run $small report
    [ $status = 1 ] || fail "status $status: $(cat "$dir/out")"
    grep -q '^\*\*\* Script Error: foo-undefined has no value$' "$dir/out" || fail "said: $(cat "$dir/out")"
    unset KEL_MEMORY_ERROR
    run $small report
    [ $status = 1 ] || fail "status $status: $(cat "$dir/out")"
    grep -q '^\*\*\* User Error: "\{0,1\}boom"\{0,1\}$' "$dir/out" || fail "said: $(cat "$dir/out")"
    ;;
images)
    (cd "$support" && KEL_MEMORY_PART=images KEL_MEMORY_NO_PEAK=$sanitized exec "$kel" memory_limits.kel) \
        >"$dir/out" 2>&1
    status=$?
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    ;;
overwrite)
    # The old bytes wait in the temporary folder (sparse here, real there):
    # one in memory where it has room, so that the test does not wait on
    # the disk.
    free_kb() { df -Pk "$1" | awk 'NR == 2 {print $4}'; }
    keep=${TMPDIR:-/tmp}
    [ -w /dev/shm ] && [ "$(free_kb /dev/shm)" -ge 1500000 ] && keep=/dev/shm
    if [ "$(free_kb "$keep")" -lt 1500000 ]; then
        echo "skipped: less than 1.5 GB free in the temporary folder"
        exit 0
    fi
    truncate -s 700M "$dir/big" && ln "$dir/big" "$dir/other" || fail "no file of 700 MB made"
    printf 'Kel []\nwrite %%big "new"\nprint read %%other\n' >"$dir/over.kel"
    (cd "$dir" && ulimit -v 1953125 && TMPDIR=$keep exec "$kel" over.kel) >"$dir/out" 2>&1
    status=$?
    [ $status = 0 ] || fail "status $status: $(cat "$dir/out")"
    [ "$(cat "$dir/out")" = new ] || fail "said: $(cat "$dir/out")"
    [ "$(head -c 16 "$dir/big")" = new ] || fail "the file is not new"
    ;;
*)
    fail "no such part"
    ;;
esac
[ $failed = 0 ] || cat "$dir/out"
exit $failed
