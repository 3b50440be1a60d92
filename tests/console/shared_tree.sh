#!/bin/sh
# One folder tree made by three processes at once: each makes the same
# deep paths with make-dir/deep, round after round. A folder that another
# process makes between the look and the making counts as made, so every
# process ends all its rounds. The three begin together: each says it is
# ready and waits for the word to go.
# Usage: shared_tree.sh KEL
kel=$(realpath "$1")
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cat > "$dir/tree.kel" <<'END'
Kel []
write to-file rejoin ["ready." first system/options/args] ""
until [wait 0.001 exists? %go]
repeat k 300 [make-dir/deep to-file rejoin ["tree/" k "/a/b/c/d/e/f/g/"]]
print "done"
END
cd "$dir" || exit 1
export HOME="$dir"
pids=""
for n in 1 2 3; do
    "$kel" tree.kel $n > "out.$n" 2>&1 &
    pids="$pids $!"
done
tries=0
until [ -e ready.1 ] && [ -e ready.2 ] && [ -e ready.3 ] || [ $tries -ge 6000 ]; do  # a minute at most
    sleep 0.01
    tries=$((tries + 1))
done
: > go
failed=0 n=0
for pid in $pids; do
    n=$((n + 1))
    wait "$pid"
    status=$?
    if [ "$status" != 0 ] || [ "$(cat "out.$n")" != done ]; then
        printf 'FAIL process %s: status %s, output:\n%s\n' "$n" "$status" "$(cat "out.$n")"
        failed=1
    fi
done
exit $failed
