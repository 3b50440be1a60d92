#!/bin/sh
# A script run on the default road and in the plain mode (KEL_PLAIN=1): both
# runs must end with status 0 and print the same lines. For tables of cases
# whose answers are whatever the plain road gives, not written down.
# Usage: roads_agree.sh KEL SCRIPT
kel=$1 script=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
env -u KEL_PLAIN "$kel" "$script" > "$dir/default" 2>&1
default_status=$?
KEL_PLAIN=1 "$kel" "$script" > "$dir/plain" 2>&1
plain_status=$?
failed=0
if [ "$default_status" != 0 ]; then
    printf 'FAIL: the default road ended with status %s:\n' "$default_status"
    tail -20 "$dir/default"
    failed=1
fi
if [ "$plain_status" != 0 ]; then
    printf 'FAIL: the plain mode ended with status %s:\n' "$plain_status"
    tail -20 "$dir/plain"
    failed=1
fi
if ! cmp -s "$dir/default" "$dir/plain"; then
    echo 'FAIL: the two roads differ (< default road, > plain mode):'
    diff "$dir/default" "$dir/plain" | head -40
    failed=1
fi
[ "$failed" = 0 ] && echo "$(wc -l < "$dir/default") lines alike"
exit $failed
