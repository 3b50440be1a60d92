#!/bin/sh
# The program run on a script file and on piped input: what it prints and
# the exit status. A failing script ends with status 1 unless --catch keeps
# the loop going, which then reads standard input. Piped input is read
# without prompts; its end ends the console as quit does.
# Usage: script_runs.sh KEL scripts|input (the cases of scripts and of the
# command line, or those of piped input)
kel=$1 part=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failed=0
# The settings file goes to a home of the test's own.
HOME=$dir/home
export HOME
banner='--== Kel 0.1.0 ==-- 
Type HELP for starting information. 
'

# In the collector's stress mode every start of the program takes seconds:
# only these cases run then, the ones that do the most after the start-up.
stress_cases=' piped catch long-results command-line '
group=scripts

# run <name> <expected status> <expected output> <stdin text> <kel args...>
# An expected output ending in "..." needs only to begin with the rest; an
# expected line "*** Near : ..." stands for any such line.
run() {
    name=$1 want_status=$2 want=$3 input=$4
    shift 4
    [ "$group" = "$part" ] || return
    if [ -n "$KEL_GC_STRESS" ]; then
        case $stress_cases in *" $name "*) ;; *) return;; esac
    fi
    got=$(printf '%s' "$input" | "$kel" "$@" 2>&1)
    status=$?
    case $want in
    *'*** Near : ...'*) got=$(printf '%s' "$got" | sed 's/^\*\*\* Near : .*/*** Near : .../');;
    esac
    case $want in
    *...) got=$(printf '%s' "$got" | head -c "$(( ${#want} - 3 ))")...;;
    esac
    if [ "$status" != "$want_status" ] || [ "$got" != "$want" ]; then
        printf 'FAIL %s: status %s (want %s), output:\n%s\nwanted:\n%s\n' \
            "$name" "$status" "$want_status" "$got" "$want"
        failed=1
    fi
}

printf 'rem\nKel [] print 1 + 2' > "$dir/ok.kel"
printf 'print 1' > "$dir/no-header.kel"
printf 'Kel/System [] print 1' > "$dir/system.kel"
printf 'Kel [] print 1\n12a' > "$dir/syntax.kel"
printf 'Kel [] print 1 x-unset-word' > "$dir/error.kel"

run script 0 "3" "" "$dir/ok.kel"
# A script runs in its own directory: it finds its neighbours by name.
mkdir "$dir/sub"
printf 'Kel [] do %%helper.kel' > "$dir/sub/main.kel"
printf 'Kel [] print "helper"' > "$dir/sub/helper.kel"
run script-directory 0 "helper" "" "$dir/sub/main.kel"
run no-header 1 "*** Error: Kel header not found!" "" "$dir/no-header.kel"
run system-header 1 "*** Error: contains Kel/System code which requires compilation!" "" "$dir/system.kel"
run syntax-error 1 "*** Syntax Error: (line 2) invalid integer at 12a..." "" "$dir/syntax.kel"
run script-error 1 "1
*** Script Error: x-unset-word has no value
*** Where: catch
*** Near : x-unset-word
*** Stack: launch try-do" "" "$dir/error.kel"
# A report that cannot mold a value of its own (a date, while the month
# names are words) still reports the script's error, and the script fails.
printf 'Kel []\nsystem/locale/months: [Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec]\ndue: 1-Jan-2024 + "30"\n' > "$dir/months.kel"
run unformable-report 1 '*** Script Error: + does not allow string! for its value2 argument
*** Where: +
*** Near : due: date! + "30"
*** Stack: launch try-do' "" "$dir/months.kel"
# A NUL byte is a bad character where it stands, shown as mold writes it:
# nothing of the script runs, and nothing after it is lost unseen.
printf 'Kel [] print 1 \000 print 2' > "$dir/nul.kel"
run nul-byte 1 "*** Syntax Error: (line 1) invalid character at ^@ print 2..." "" "$dir/nul.kel"
run catch 0 "1
*** Script Error: x-unset-word has no value
*** Where: catch
*** Near : x-unset-word
*** Stack: launch try-do
== 3" "1 + 2" --CATCH "$dir/error.kel"
run options-end 1 "*** Access Error: cannot open: %--catch..." "" -- --catch
# A halt ends the script, which has not failed.
printf 'Kel [] print 1 halt print 2' > "$dir/halt.kel"
run script-halt 0 "1
(halted)" "" "$dir/halt.kel"

# A script whose preprocessing fails: the report once, status 1, nothing of
# the script run; with --catch the loop follows. A block nested deeper than
# the preprocessor's rules can follow is an error report of its own.
printf 'Kel [] print 1\n#if' > "$dir/pp-syntax.kel"
printf 'Kel [] print 1\n#do [1 / 0]' > "$dir/pp-error.kel"
printf 'Kel [] print 1\n%s%s' "$(printf '%3000s' | tr ' ' '[')" "$(printf '%3000s' | tr ' ' ']')" > "$dir/pp-deep.kel"
run preprocessor-syntax 1 "*** Preprocessor Error: Syntax error
*** Where: #if" "" "$dir/pp-syntax.kel"
run preprocessor-error 1 "*** Preprocessor Error in #do
*** Math Error: attempt to divide by zero..." "" "$dir/pp-error.kel"
run preprocessor-deep 1 "*** Script Error: PARSE - stack limit reached
*** Where: parse
*** Near : ...
*** Stack: launch try-do expand-directives expand" "" "$dir/pp-deep.kel"
run preprocessor-catch 0 "*** Preprocessor Error: Syntax error
*** Where: #if
== 3" "1 + 2" --catch "$dir/pp-syntax.kel"

group=input
# Piped input: results after "==", more lines while a block is open, errors
# reported and the loop going on, an input cut off inside a block reported.
run piped 0 "$banner
== 3
== [1
2]
*** Script Error: x-unset-word has no value
*** Where: catch
*** Near : x-unset-word
*** Stack: launch run eval-command do-command try-do 

== \"a^/b\"
*** Syntax Error: (line 2) missing ] at [..." '1 + 2
[1
2]
x-unset-word
{a
b}
['

# The debugger reads its commands from piped input as from a terminal: an
# empty line steps, `c` runs on to the end, and what follows is code again.
run piped-debugger 0 "$banner
-----> EVAL 1
Input: 1 22

-empty stack-

-----> PUSH 1
Input: 22

Stack: 1

after" 'debug [1 22]

c
print "after"'

# A home where the settings cannot be kept: said in one line at the start,
# with the cause, and the console works all the same; quit says no more.
home=$HOME
HOME=/dev/null
run unusable-home 0 "*** Access Error: cannot open: %/dev/null/ (Not a directory); the settings are not saved this session
$banner
== 3" "1 + 2"
HOME=$home

# A settings file without its header is passed over without a word.
HOME=$dir/home-no-header
mkdir -p "$HOME/.kel/Kel-Console"
printf 'history: ["old"]' > "$HOME/.kel/Kel-Console/console-cfg.kel"
run settings-no-header 0 "$banner
== []" "system/console/history"
HOME=$home

# Piped text that starts with a UTF-8 byte-order mark reads as without it.
run piped-bom 0 "$banner
== 3" "$(printf '\357\273\2771 + 2')"

# A closing delimiter that does not match, or an invalid braced string, is
# an error at once: only an input that ends inside an open block, paren or
# braced string waits for more lines.
run piped-errors 0 "$banner
*** Syntax Error: (line 1) missing ] at [1 2)
*** Where: transcode
*** Near : ...
*** Stack: launch run eval-command do-command load
== 2
*** Syntax Error: (line 1) invalid string at {a^(zz)}
*** Where: transcode
*** Near : ...
*** Stack: launch run eval-command do-command load
== 3
== \"a^/b\"" '[1 2)
1 + 1
{a^(zz)}
1 + 2
{a
b}'

# A result is molded no further than the console's width: a block nested
# too deep to mold whole is shown cut. An error while a result is cut (here
# a prompt without a length) is reported in its place, and the loop goes on.
run long-results 0 "$banner
== [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[...
== 2
*** Script Error: - does not allow none!..." 's: append/dup copy "" "[" 2000 append s "x" append/dup s "]" 2000 transcode s
1 + 1
system/console/prompt: does [none] append/dup copy "" "x" 100'

group=scripts
# The command line as the script sees it: its own arguments as items and
# as one line, and the script's file. Options before the script stay out.
printf 'Kel [] print mold reduce [system/options/args system/script/args system/options/script]' > "$dir/args.kel"
run command-line 0 "[[\"x\" \"b c\"] {x \"b c\"} %$dir/args.kel]" "" \
    --other "$dir/args.kel" x "b c"
# "--" ends the options: a name after it is the script's, even one that
# begins with "--".
printf 'Kel [] print mold system/options/args' > "$dir/--odd.kel"
run options-end-script 0 '["--catch"]' "" -- "$dir/--odd.kel" --catch

# A fatal signal prints the runtime error report and ends the process with
# the error's code (a signal sent, not raised by a fault, has no address).
if [ "$part" = input ] && [ -z "$KEL_GC_STRESS" ]; then
    mkfifo "$dir/in"
    "$kel" < "$dir/in" > "$dir/fatal.out" 2>&1 &
    pid=$!
    exec 3> "$dir/in"
    printf 'print "ready"\n' >&3
    tries=0
    until grep -q ready "$dir/fatal.out" || [ $tries -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done  # a minute at most
    kill -SEGV $pid
    wait $pid
    status=$?
    exec 3>&-
    want="$banner
ready

*** Runtime Error 1: access violation
*** at: 00000000h"
    if [ "$status" != 1 ] || [ "$(cat "$dir/fatal.out")" != "$want" ]; then
        printf 'FAIL fatal-signal: status %s, output:\n%s\n' "$status" "$(cat "$dir/fatal.out")"
        failed=1
    fi
fi

exit $failed
