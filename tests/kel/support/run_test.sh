#!/bin/sh
# Runs one language test script: it passes when kel ends with status 0 and
# the script reached its last line, where `done` prints "N passed, 0
# failed". A script that halts or quits part-way also ends with status 0,
# having checked only what came before.
# Usage: run_test.sh <kel> <script>
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$1" "$2" >"$out" 2>&1
status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
    exit "$status"
fi
if ! tail -n 1 "$out" | grep -Eq '^[0-9]+ passed, 0 failed$'; then
    echo "the script ended before its last check (no \"N passed, 0 failed\" line at the end)"
    exit 1
fi
