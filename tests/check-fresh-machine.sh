#!/usr/bin/env bash
# Usage: tests/check-fresh-machine.sh SOURCE_DIR WORK_DIR
# A new contributor's first steps on a fresh machine of the kind we develop on: a Debian root
# with a compiler, made from the point release and then given the updates and security archives
# (scripts/fresh-root), so that its packages lag those archives, as every machine does between
# upgrades. There, scripts/install from nothing, as scripts/test runs it, then scripts/run, which
# must print the matrix alone.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE_DIR WORK_DIR" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
rm -f "$work/expected" "$work/output"

printf '1 2 3 \n2 3 4 \n7 8 9 \n' >"$work/expected"
status=0
bash "$source_dir/scripts/fresh-root" -- bash -c 'bash scripts/install >&2 && bash scripts/run' \
    >"$work/output" || status=$?
if [ "$status" -ne 0 ]; then
    echo "on the fresh machine, scripts/install or scripts/run failed (status $status): see above" >&2
    exit 1
fi
if ! cmp "$work/expected" "$work/output"; then
    echo "scripts/run on the fresh machine printed, as octal bytes:" >&2
    od -c "$work/output" >&2
    exit 1
fi
echo "a fresh machine set itself up with scripts/install, and scripts/run printed the matrix"
