#!/bin/sh
# Files as an ordinary user has them: runs SCRIPT with KEL in a folder of
# its own, as user 65534 when started as root. Where root cannot be dropped
# (no setpriv, or the user may not reach the program), it says so and runs
# as root; the checks that need an ordinary user then expect what root gets.
# Usage: files_as_user.sh KEL SCRIPT PYTHON
# The script runs in its own folder: the program it starts again is named
# from the root.
kel=$(realpath "$1") script=$(realpath "$2") python=$3
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
drop=""
if [ "$(id -u)" -eq 0 ]; then
    user="setpriv --reuid=65534 --regid=65534 --clear-groups"
    if ! $user true 2>/dev/null; then
        echo "skipped as an ordinary user: setpriv cannot drop root here"
    else
        mkdir "$dir/run"
        chown 65534:65534 "$dir/run"
        # Where the user may not reach the program or the script (a tree
        # under a private home), copies in the folder stand in.
        if ! $user test -x "$kel" -a -r "$script" -a -x "$(dirname "$script")"; then
            cp "$kel" "$dir/kel" && cp "$script" "$(dirname "$script")/check.kel" "$dir/" || exit 1
            chmod -R a+rX "$dir/kel" "$dir"/*.kel
            kel=$dir/kel script=$dir/$(basename "$script")
        fi
        drop=$user
    fi
fi
if [ -n "$drop" ] || [ "$(id -u)" -ne 0 ]; then ordinary=1; else ordinary=0; fi
work=$dir/run
mkdir -p "$work"
HOME=$work KEL_DIR=$work KEL_ORDINARY=$ordinary KEL_PYTHON=$python $drop "$kel" "$script"
