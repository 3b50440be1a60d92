#!/bin/sh
# A facility whose first use fails for a passing cause works at its next use,
# the failure made from outside as a user's machine makes it. PART is one of:
#   libraries  each library opened on demand with its first mapping refused
#              (ENOMEM, by strace): the first use names the library and the
#              loader's reason, the second works;
#   zone       the zone file TZ names, its first two openings refused
#              (EMFILE): the start's reading fails, the script's is right;
#   http       the HTTP library's handle, then its start, failing once (the
#              library's function made to return failure by gdb);
#   settings   the console's settings folder, its opening failing once
#              (EMFILE or ENOMEM on its open, EIO on the look at it, by
#              strace): the one line at the start names the cause, quit
#              leaves the settings file byte for byte as it was, and the
#              next start reads it.
# The support script checks each run of the first three itself
# (passing_failures.kel).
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
settings)
    cfg=$HOME/.kel/Kel-Console/console-cfg.kel
    printf 'insert system/console/history "old"' | "$kel" >/dev/null 2>&1
    sum=$(cksum < "$cfg")
    for fault in "openat EMFILE Kel-Console Too many open files" "openat ENOMEM .kel Cannot allocate memory" \
        "newfstatat EIO .kel Input/output error"; do
        set -- $fault
        call=$1 errno=$2 folder=$HOME/.kel
        [ "$3" = Kel-Console ] && folder=$folder/Kel-Console
        shift 3
        got=$(printf 'insert system/console/history "new" q' |
            strace -f -qq --seccomp-bpf -o /dev/null -e trace=$call -e inject=$call:error=$errno:when=1 -P "$folder" \
                "$kel" 2>&1 | head -1)
        want="*** Access Error: cannot open: %$folder/ ($*); the settings are not saved this session"
        [ "$got" = "$want" ] || fail "$errno: said: $got"
        [ "$(cksum < "$cfg")" = "$sum" ] || fail "$errno: the file changed: $(cat "$cfg")"
    done
    got=$(printf 'print mold system/console/history' | "$kel" 2>&1 | tail -1)
    [ "$got" = '["old"]' ] || fail "the next start: $got"
    ;;
*)
    fail "no such part"
    ;;
esac
exit $failed
