#!/bin/sh
# The boot data is made from its sources alone: two runs of the boot tool
# give the same bytes, and the same bytes as the build embedded.
# Usage: boot_deterministic.sh KEL_BOOTGEN SOURCE_ROOT BUILT_BOOT_DATA
tool=$1 root=$2 built=$3
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
"$tool" "$root" "$root/runtime/boot/sources.txt" "$dir/a.cpp" || exit 1
"$tool" "$root" "$root/runtime/boot/sources.txt" "$dir/b.cpp" || exit 1
cmp "$dir/a.cpp" "$dir/b.cpp" || { echo "FAIL: two runs differ"; exit 1; }
cmp "$dir/a.cpp" "$built" || { echo "FAIL: the build's boot data differs from its sources'"; exit 1; }
# A source that does not load stops the tool, and nothing is written.
mkdir -p "$dir/src/library"
printf 'Kel []\n[1 2\n' > "$dir/src/library/bad.kel"
printf 'library/bad.kel\n' > "$dir/src/order.txt"
if "$tool" "$dir/src" "$dir/src/order.txt" "$dir/c.cpp" > "$dir/log" 2>&1; then
    echo "FAIL: a source that does not load was accepted"; exit 1
fi
grep -q "library/bad.kel does not load" "$dir/log" || { echo "FAIL: no report:"; cat "$dir/log"; exit 1; }
[ ! -e "$dir/c.cpp" ] || { echo "FAIL: output written"; exit 1; }
exit 0
