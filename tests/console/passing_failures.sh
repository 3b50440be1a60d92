#!/bin/sh
# A facility whose first use fails for a passing cause works at its next use,
# the failure made from outside as a user's machine makes it. PART is one of:
#   libraries  each library opened on demand with its first mapping refused
#              (ENOMEM, by strace): the first use names the library and the
#              loader's reason, the second works;
#   zone       the zone file TZ names, its first two openings refused
#              (EMFILE): the start's reading fails, the script's is right;
#   http       the HTTP library's handle, then its start, failing once (the
#              library's function made to return failure by gdb).
# The support script checks each run itself (passing_failures.kel).
# Usage: passing_failures.sh KEL SUPPORT-DIR PART
kel=$1 support=$2 part=$3
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
HOME=$dir
unset DEBUGINFOD_URLS
# The leak checker cannot run under a tracer: it would fail every traced run.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
export HOME ASAN_OPTIONS
failed=0
fail() { printf 'FAIL %s: %s\n' "$part" "$*"; failed=1; }

# run <part> [command before kel...]: the support script's part, in its
# folder; passes when the script reaches its closing check line (a tracer
# may write after it).
run() {
    p=$1
    shift
    (cd "$support" && KEL_PART=$p exec "$@" "$kel" passing_failures.kel) >"$dir/out" 2>&1
    grep -Eq '^[0-9]+ passed, 0 failed$' "$dir/out" || fail "$p: $(cat "$dir/out")"
}

# The first mmap of [path] refused, in every thread of the run.
refuse_mapping() { echo strace -f -qq --seccomp-bpf -o /dev/null -e trace=mmap -e inject=mmap:error=ENOMEM:when=1 -P "$1"; }

case $part in
libraries)
    (cd "$support" && KEL_PART=paths exec "$kel" passing_failures.kel) >"$dir/paths" 2>&1 ||
        fail "paths: $(cat "$dir/paths")"
    for name in crypto png jpeg gif tiff curl; do
        path=$(sed -n "s/^$name //p" "$dir/paths")
        [ -n "$path" ] || { fail "no $name library mapped: $(cat "$dir/paths")"; continue; }
        run $name $(refuse_mapping "$path")
    done
    ;;
zone)
    KEL_ZONE_FILE=$dir/zone
    export KEL_ZONE_FILE
    (cd "$support" && KEL_PART=zone-file exec "$kel" passing_failures.kel) || fail "no zone file"
    TZ=$dir/zone
    export TZ
    run zone strace -f -qq --seccomp-bpf -o /dev/null -e trace=openat -e inject=openat:error=EMFILE:when=1..2 -P "$dir/zone"
    ;;
http)
    for fn in curl_easy_init:'(void*)0' curl_global_init:'(int)2'; do
        name=${fn%%:*} value=${fn#*:}
        p=http-handle
        [ $name = curl_global_init ] && p=http-start
        run $p gdb -q -batch -nx -ex 'set confirm off' -ex 'set breakpoint pending on' -ex "break $name" \
            -ex run -ex "return $value" -ex delete -ex continue --args
    done
    ;;
*)
    fail "no such part"
    ;;
esac
exit $failed
