#!/bin/sh
# Writes that find no room: the script writes more than its directory takes
# and checks that every file keeps its old content. It runs twice: under a
# file size limit (any user can set one), and on a small file system that is
# full for real (a tmpfs in a mount namespace of the test's own, where this
# user may make one; said and skipped where not).
# Usage: disk_full.sh KEL SCRIPT
kel=$1 script=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
status=0

mkdir "$dir/limited" "$dir/small"
# 128 blocks of 512 bytes: 64 KiB.
(ulimit -f 128 && KEL_DISK=$dir/limited exec "$kel" "$script") || status=1

full_disk='mount -t tmpfs -o size=64k kel-full "$1" && KEL_DISK=$1 exec "$2" "$3"'
if unshare -rm true 2>/dev/null; then
    unshare -rm sh -c "$full_disk" sh "$dir/small" "$kel" "$script" || status=1
elif unshare -m true 2>/dev/null; then
    unshare -m sh -c "$full_disk" sh "$dir/small" "$kel" "$script" || status=1
else
    echo "skipped the full file system: no mount namespace can be made here; the size limit stood in"
fi
exit $status
