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
#   folders    a folder listing failing midway (EIO on its third read), a
#              start whose first read of the current folder failed, and one
#              inside a deleted folder;
#   causes     the secure random source (EIO), a socket (EMFILE), a name
#              lookup (ENOMEM), a write's temporary file (EMFILE), a
#              folder's opening (ENFILE), each refused once by strace: the
#              error names the cause;
#   script-thread
#              the large-stack thread's start refused (EAGAIN) once, then
#              every time.
#   settings   the console's settings folder, its opening failing once
#              (EMFILE or ENOMEM on its open, EIO on the look at it, by
#              strace): the one line at the start names the cause, quit
#              leaves the settings file byte for byte as it was, and the
#              next start reads it.
# The support script checks each run of the other parts itself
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
# folder (or in $where, which holds a copy); passes when the script reaches
# its closing check line (a tracer may write after it).
where=$support
run() {
    p=$1
    shift
    (cd "$where" && KEL_PART=$p exec "$@" "$kel" passing_failures.kel) >"$dir/out" 2>&1
    grep -Eq '^[0-9]+ passed, 0 failed$' "$dir/out" || fail "$p: $(cat "$dir/out")"
}

# The first mmap of [path] refused, in every thread of the run.
refuse_mapping() { echo strace -f -qq --seccomp-bpf -o /dev/null -e trace=mmap -e inject=mmap:error=ENOMEM:when=1 -P "$1"; }
# strace failing a call as its injection [spec] says (counted in each thread
# on its own), for the calls the further options select.
inject() {
    spec=$1
    shift
    echo strace -f -qq --seccomp-bpf -o /dev/null -e trace=${spec%%:*} -e inject=$spec "$@"
}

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
folders)
    mkdir "$dir/big"
    (cd "$dir/big" && seq 3000 | xargs touch)
    KEL_DIR=$dir
    export KEL_DIR
    run listing $(inject getdents64:error=EIO:when=3 -P "$dir/big")
    # The start folder: a copy of the support script and a sub-folder with
    # a script, run there, so that a do of it leaves that folder and comes
    # back; the start's read of the folder, the first getcwd of the
    # script's thread, refused.
    mkdir -p "$dir/start/sub"
    cp "$support/passing_failures.kel" "$support/check.kel" "$dir/start/"
    printf 'Kel []\n' > "$dir/start/sub/s.kel"
    where=$dir/start
    run start-folder $(inject getcwd:error=EACCES:when=1)
    where=$support
    # A start inside a deleted folder: a script done by its full name runs
    # in its own folder and comes back, so that a relative path means what
    # it meant before (a file the script made is not there).
    mkdir "$dir/gone"
    printf 'Kel []\nwrite %%made.txt "x"\n' > "$dir/start/sub/make.kel"
    got=$(cd "$dir/gone" && rmdir "$dir/gone" &&
        printf 'do %%%s\nprint ["made here:" exists? %%made.txt]\n' "$dir/start/sub/make.kel" | "$kel" 2>&1)
    case $got in
    *"made here: false"*) ;;
    *) fail "deleted start folder: $got" ;;
    esac
    [ -f "$dir/start/sub/made.txt" ] || fail "deleted start folder: the script did not run in its folder"
    ;;
causes)
    mkdir "$dir/t"
    KEL_DIR=$dir
    ports=$(cd "$support" && python3 http_server.py) || fail "no server"
    port=${ports#[}
    port=${port%% *}
    KEL_ECHO=http://127.0.0.1:$port/echo
    KEL_NAMED=http://kel-lookup.invalid/
    export KEL_DIR KEL_ECHO KEL_NAMED
    run cause-random $(inject getrandom:error=EIO:when=1)
    run cause-socket $(inject socket:error=EMFILE:when=1)
    run cause-lookup $(inject openat:error=ENOMEM:when=1 -P /etc/hosts)
    run cause-temp $(inject openat:error=EMFILE:when=1 -P "$dir/t")
    run cause-listing $(inject openat:error=ENFILE:when=1 -P "$dir/t/")
    ;;
script-thread)
    run script-thread $(inject clone3:error=EAGAIN:when=1)
    # Never had: said once on standard error, with the depth the run then
    # has, which a recursion reaches.
    (cd "$support" && KEL_PART=small-stack exec $(inject clone3:error=EAGAIN:when=1+) "$kel" passing_failures.kel) \
        >"$dir/out" 2>"$dir/err"
    said='^kel: the thread with the large stack could not be started (Resource temporarily unavailable); '
    said="${said}running on a stack of [0-9]* KB, calls nest at most [0-9]* deep\$"
    n=$(sed -n 's/.* at most \([0-9]*\) deep$/\1/p' "$dir/err")
    reached=$(sed -n 's/^reached //p' "$dir/out")
    if [ "$(grep -c "$said" "$dir/err")" != 1 ] || [ -z "$reached" ] || [ "$reached" -gt "$n" ] ||
        [ "$reached" -lt $((n / 2)) ]; then
        fail "small stack: $(cat "$dir/err" "$dir/out")"
    fi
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
            $(inject $call:error=$errno:when=1 -P "$folder") "$kel" 2>&1 | head -1)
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
