#!/bin/sh
# Elapsed time is measured on the monotonic clock: with the wall clock set
# back an hour at every reading (a preloaded shim), `dt [wait 1]` still
# gives about a second and `clock [wait 0.5]` about 500 ms, while `now`
# follows the wall clock. Where the shim cannot be preloaded, the test says
# so and passes.
# Usage: clock_shift.sh KEL SHIM
kel=$1 shim=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
HOME=$dir
# The address checker wants its runtime first among the preloaded ones.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
export HOME ASAN_OPTIONS
cat > "$dir/shift.kel" <<'KEL'
Kel []
t: now/precise wait 0.1
if -0:30 < difference now/precise t [print "no shift" quit]
d: dt [wait 1]
print either all [d >= 0:00:01 d < 0:00:01.5] ["dt ok"] [mold d]
clock [wait 0.5]
KEL
got=$(LD_PRELOAD=$shim "$kel" "$dir/shift.kel" 2>"$dir/err")
if [ "$got" = "no shift" ]; then
    echo "skipped: the clock shim could not be preloaded: $(cat "$dir/err")"
    exit 0
fi
# clock's line: the milliseconds of one round, the unit, the code.
ms=$(printf '%s\n' "$got" | sed -n '2s/^\([0-9]*\)[.0-9]* ms.*/\1/p')
if [ "$(printf '%s\n' "$got" | head -1)" != "dt ok" ] || [ -z "$ms" ] || [ "$ms" -lt 500 ] || [ "$ms" -ge 750 ]; then
    printf 'FAIL: %s\n%s\n' "$got" "$(cat "$dir/err")"
    exit 1
fi
echo "clock shift: passed"
