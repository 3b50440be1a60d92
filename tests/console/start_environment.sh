#!/bin/sh
# What the program is given at its start, at its extremes: a script that
# cannot be read while the input is no terminal, the command line's items
# as the kernel gives them, a settings file that is no regular file or is
# too large, a home whose name is not UTF-8, a start directory that was
# deleted, and error reports of data that holds control characters.
# Usage: start_environment.sh KEL
kel=$(realpath "$1")
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
chmod 711 "$dir"
failed=0
HOME=$dir/home
export HOME
# In the collector's stress mode every start takes seconds: one case of
# each kind runs then (the first of each list), as many as show the new
# code collecting.
stress=$KEL_GC_STRESS
banner='--== Kel 0.1.0 ==-- 
Type HELP for starting information. 
'

# expect <name> <got> <wanted>
expect() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s: got:\n%s\nwanted:\n%s\n' "$1" "$2" "$3"
        failed=1
    fi
}

# ---- a script that cannot be read ------------------------------------------
# Said, then the end with status 1: the input, piped or empty, is never
# taken for code.
mkdir "$dir/folder.kel"
names="none.kel folder.kel none/x.kel"
[ -n "$stress" ] && names=none.kel
for name in $names; do
    report="*** Access Error: cannot open: %$dir/$name
*** Where: read
*** Near : read file
*** Stack: launch read-argument error?"
    got=$(printf 'print "RAN"' | "$kel" "$dir/$name" 2>&1; echo "status $?")
    expect "unreadable $name, piped" "$got" "$report
status 1"
    [ -n "$stress" ] && continue
    got=$("$kel" "$dir/$name" < /dev/null 2>&1; echo "status $?")
    expect "unreadable $name, /dev/null" "$got" "$report
status 1"
done
# A file this user may not read: as root, the program runs as another user.
printf 'Kel [] print "script"' > "$dir/locked.kel"
chmod 600 "$dir/locked.kel"
as=""
if [ -n "$stress" ]; then
    as=skip
elif [ "$(id -u)" -eq 0 ]; then
    as="setpriv --reuid=65534 --regid=65534 --clear-groups"
    if ! $as true 2>/dev/null; then
        echo "skipped: an unreadable script (setpriv cannot drop root here)"
        as=skip
    elif ! $as test -x "$kel"; then
        cp "$kel" "$dir/kel" && chmod 755 "$dir/kel"
    fi
fi
if [ "$as" != skip ]; then
    program=$kel
    [ -x "$dir/kel" ] && program=$dir/kel
    mkdir "$dir/other"
    [ -n "$as" ] && chown 65534:65534 "$dir/other"
    got=$(printf 'print "RAN"' | HOME=$dir/other $as "$program" "$dir/locked.kel" 2>&1; echo "status $?")
    expect "unreadable file" "$got" "*** Access Error: cannot open: %$dir/locked.kel
*** Where: read
*** Near : read file
*** Stack: launch read-argument error?
status 1"
fi

# ---- the command line's items ----------------------------------------------
# Each item comes back as it was given: empty, with quotes or blanks, a
# "--" after the script's name, bytes that are not UTF-8 (as file names
# decode them). The line of system/script/args names the same items.
printf 'Kel [] foreach item system/options/args [print mold item]
print mold system/script/args print mold system/options/script' > "$dir/args.kel"
bad=$(printf 'a\377b')
got=$("$kel" "$dir/args.kel" "" 'a" b' '"q"' '"' ' lead' --x -- "$bad" 2>&1)
expect "items" "$got" '""
{a" b}
{"q"}
{"}
" lead"
"--x"
"--"
"a^(DCFF)b"
{"" "a"" b" """q""" """" " lead" --x -- a^(DCFF)b}
%'"$dir"'/args.kel'
# The script's own name, quotes and all, and an option before it.
name=$(printf '%s/q"x\377.kel' "$dir")
printf 'Kel [] print mold reduce [system/options/script system/options/args]' > "$name"
got=$("$kel" --other "$name" "" 2>&1)
expect "script name" "$got" "[%\"$dir/q^(22)x^(DCFF).kel\" [\"\"]]"
# Many items, each where it was.
count=100000
[ -n "$KEL_GC_STRESS" ] && count=2000
printf 'Kel [] args: system/options/args n: 0
repeat i length? args [if args/:i = form i [n: n + 1]]
print [length? args n]' > "$dir/many.kel"
got=$(set -- $(seq "$count"); "$kel" "$dir/many.kel" "$@" 2>&1)
expect "many items" "$got" "$count $count"

# ---- a settings file left unread -------------------------------------------
# Only a regular file within the bound is read, and only one that loads: a
# FIFO, a link to a FIFO or to a device, a larger file, a bad byte are said
# in one line with the cause, the console starts with the defaults, and
# quit leaves the file as it is, saying nothing more.
cfg=$HOME/.kel/Kel-Console/console-cfg.kel
mkdir -p "$HOME/.kel/Kel-Console"
chmod 700 "$HOME/.kel" "$HOME/.kel/Kel-Console"
mkfifo "$dir/fifo"
# settings <name> <the first line, after "*** ">
settings() {
    got=$(printf 'insert system/console/history "new" print mold system/console/history' |
        timeout 60 "$kel" 2>&1; echo "status $?")
    expect "settings $1" "$got" "*** $2; the settings are not saved this session
$banner
[\"new\"]
status 0"
}
mkfifo "$cfg"
settings fifo "Access Error: cannot open: %$cfg (not a regular file)"
[ -p "$cfg" ] || expect "fifo kept" "$(ls -l "$cfg")" "a FIFO"
rm "$cfg"
targets="$dir/fifo /dev/zero"
[ -n "$stress" ] && targets=
for target in $targets; do
    ln -s "$target" "$cfg"
    settings "link to $target" "Access Error: cannot open: %$cfg (not a regular file)"
    expect "link to $target kept" "$(readlink "$cfg")" "$target"
    rm "$cfg"
done
# Larger than the bound, and loadable as it stands; a NUL or a byte that
# is not UTF-8 in a history line: the history in it is not taken, and the
# file is the same after quit.
if [ -z "$stress" ]; then
    { printf 'Kel []\nhistory: ["old"]\n'; head -c 5000000 /dev/zero | tr '\0' ';'; } > "$cfg"
    sum=$(cksum < "$cfg")
    settings large "Access Error: cannot open: %$cfg (larger than 4194304 bytes)"
    expect "large file kept" "$(cksum < "$cfg")" "$sum"
    rm "$cfg"
fi
for byte in '\000' '\377'; do
    printf "Kel []\\nhistory: [\"a${byte}b\" \"old\"]\\n" > "$cfg"
    sum=$(cksum < "$cfg")
    got=$(printf 'q' | "$kel" 2>&1 | head -1)
    case $got in
    '*** Syntax Error: (line 2) invalid string at "a'*'; the settings are not saved this session') ;;
    *) expect "bad byte $byte said" "$got" "a syntax error and the settings not saved" ;;
    esac
    expect "bad byte $byte kept" "$(cksum < "$cfg")" "$sum"
    [ -n "$stress" ] && break
done
rm "$cfg"
# The user's own link to a file of theirs (as dotfile managers make them)
# is followed: the history is read and saved through it, and the link stays.
mkdir "$dir/dotfiles"
printf 'Kel []\nhistory: ["old"]\n' > "$dir/dotfiles/cfg"
ln -s ../../../dotfiles/cfg "$cfg"
got=$(printf 'insert system/console/history "new" print mold system/console/history' | "$kel" 2>&1
    printf 'print mold system/console/history' | "$kel" 2>&1)
expect "link of the user's" "$got" "$banner
[\"new\" \"old\"]
$banner
[\"new\" \"old\"]"
expect "link of the user's kept" "$(readlink "$cfg")" "../../../dotfiles/cfg"
rm "$cfg"

# ---- a script's output is its own ------------------------------------------
# Settings that cannot be used at a script's start (a home the user may not
# write in, one that others may write in), or that cannot be saved at its
# quit (more than the bound), are said in one line on standard error;
# standard output is the script's alone.
printf 'Kel [] print {{"ok": true}}' > "$dir/json.kel"
printf 'Kel [] append cli-console-ctx/settings/cfg reduce [quote big: append/dup copy "" "b" 5000000] print "out" quit' > "$dir/big.kel"
chmod 644 "$dir/json.kel" "$dir/big.kel"
mkdir "$dir/shared"
chmod 777 "$dir/shared"
# script <name> <script> <stdout> <stderr> [command before kel]
script() {
    name=$1 file=$2 want_out=$3 want_err=$4
    shift 4
    got=$("$@" "$program" "$dir/$file" 2>"$dir/err"; echo "status $?")
    expect "$name: standard output" "$got" "$want_out
status 0"
    expect "$name: standard error" "$(cat "$dir/err")" "$want_err"
}
program=$kel
[ -x "$dir/kel" ] && program=$dir/kel
if [ -n "$as" ] && [ "$as" != skip ]; then
    HOME=/ script "home of root's" json.kel '{"ok": true}' \
        "*** Access Error: cannot create: %/.kel/ (Permission denied); the settings are not saved this session" $as
fi
HOME=$dir/shared script "home others may write" json.kel '{"ok": true}' \
    "*** Access Error: not private to this user (another user owns it or may write in it): %$dir/shared/; the settings are not saved this session"
if [ -z "$stress" ]; then
    printf 'Kel []\nhistory: ["kept"]\n' > "$cfg"
    sum=$(cksum < "$cfg")
    script "too much to save" big.kel out \
        "*** Access Error: cannot create: %$cfg (larger than 4194304 bytes)"
    expect "too much to save: kept" "$(cksum < "$cfg")" "$sum"
fi

# ---- a home whose name is not UTF-8 ----------------------------------------
# The environment's bytes come back as they were, as a file name's do: the
# settings go into that home, and a value set again is the same bytes.
odd=$(printf '%s/j\366rg' "$dir")
mkdir "$odd"
got=$(printf 'print mold get-env "HOME"
print mold select list-env "HOME"
set-env "SAME" get-env "HOME"
call/shell/wait {test "$SAME" = "$HOME" && touch "$HOME/same"}
quit' | HOME=$odd "$kel" 2>&1)
expect "odd home" "$got" "$banner
\"$dir/j^(DCF6)rg\"
\"$dir/j^(DCF6)rg\"
== \"$dir/j^(DCF6)rg\"
== 0"
[ -f "$odd/.kel/Kel-Console/console-cfg.kel" ] || expect "settings in the odd home" "missing" "there"
[ -f "$odd/same" ] || expect "set-env of the odd value" "other bytes" "the same bytes"
[ -e "$(printf '%s/j\357\277\275rg' "$dir")" ] && expect "another home" "made" "none"

# ---- a start directory that was deleted ------------------------------------
# A relative path made absolute is an error naming the cause, not a path
# under the root; absolute paths work as before. A script named by its
# absolute path runs in its own directory.
mkdir "$dir/gone"
printf 'Kel [] print mold what-dir' > "$dir/where.kel"
got=$(cd "$dir/gone" && rmdir "$dir/gone" && printf '%s\n' \
    'foreach code [[what-dir] [clean-path %x.txt] [change-dir %sub] [to-local-file/full %x]] [' \
    '    e: try code print [e/id e/arg1]' \
    ']' \
    'print mold clean-path %/a/b/../c' \
    "change-dir %$dir" \
    'print mold what-dir' | "$kel" 2>&1
    "$kel" "$dir/where.kel" 2>&1)
expect "deleted directory" "$got" "$banner
cannot-open current folder: No such file or directory
cannot-open current folder: No such file or directory
cannot-open current folder: No such file or directory
cannot-open current folder: No such file or directory
%/a/c
== %$dir/
%$dir/
%$dir/"

# ---- control characters in error reports -----------------------------------
# Loaded data reaches no report raw, whichever road prints it: a script's
# uncaught error, the console's report, print of an error value.
no_controls() {
    if LC_ALL=C tr -d '\000-\010\013-\037\177' < "$2" | cmp -s - "$2" &&
        ! LC_ALL=C grep -aq "$(printf '\302[\200-\237]')" "$2"; then
        :
    else
        printf 'FAIL %s: a control character in:\n' "$1"
        od -c "$2" | head -20
        failed=1
    fi
}
printf 'Kel [] load rejoin ["#{" "^[]0;PWNED^G^[[2J" "}"]' > "$dir/load.kel"
"$kel" "$dir/load.kel" > "$dir/uncaught.out" 2>&1
no_controls "uncaught" "$dir/uncaught.out"
expect "uncaught" "$(head -1 "$dir/uncaught.out")" '*** Syntax Error: (line 1) invalid binary at #{^[]0;PWNED^G^[[2J}'
printf '%s\n' 'load rejoin ["#{" "^[]0;^@^G^(9B)" "}"]' \
    "cause-error 'script 'invalid-arg reduce [to-tag {^[[2J^(9B)}]" \
    "print try [cause-error 'script 'invalid-arg reduce [to-email {a^[^@b@c}]]" \
    "e: make error! [type: 'user id: 'message arg1: to-issue {x^[^~}] print form e" \
    | "$kel" > "$dir/console.out" 2>&1
no_controls "console" "$dir/console.out"
expect "console" "$(grep '^\*\*\* .* Error' "$dir/console.out")" '*** Syntax Error: (line 1) invalid binary at #{^[]0;^@^G^(9B)}
*** Script Error: invalid argument: <^[[2J^(9B)>
*** Script Error: invalid argument: a^[^@b@c
*** User Error: #x^[^~'

exit $failed
