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
# The program's own files go to a home of the test's own.
HOME=$dir
export HOME

mkdir "$dir/limited" "$dir/small"
# 128 blocks of 512 bytes: 64 KiB.
(ulimit -f 128 && KEL_DISK=$dir/limited exec "$kel" "$script") || status=1

# A user namespace lets any user mount there; without one, only root may.
small='mount -t tmpfs -o size=64k kel-full "$1"'
for namespaces in -rm -m; do
    # The mount is tried first on its own, so that a refusal is a skip.
    unshare $namespaces sh -c "$small" sh "$dir/small" 2>/dev/null || continue
    unshare $namespaces sh -c "$small"' && KEL_DISK=$1 exec "$2" "$3"' sh "$dir/small" "$kel" "$script" || status=1
    exit $status
done
echo "skipped the full file system: no mount namespace may be made here; the size limit stood in"
exit $status
