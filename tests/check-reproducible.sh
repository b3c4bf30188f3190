#!/bin/sh
# Usage: check-reproducible.sh SOURCE_DIR PROGRAM [CMAKE_ARG...]
# Builds the release program twice, from copies of the sources in two different folders, and
# requires the two binaries to be byte-identical.
set -eu
source_dir=$1
program=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for copy in a another/deeper/folder; do
    mkdir -p "$work/$copy"
    cp -R "$source_dir/CMakeLists.txt" "$source_dir/cmake" "$source_dir/src" "$work/$copy/"
    cmake -S "$work/$copy" -B "$work/$copy/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >"$work/log" 2>&1 &&
        cmake --build "$work/$copy/build" >>"$work/log" 2>&1 || {
        cat "$work/log" >&2
        exit 1
    }
done

first=$work/a/build/$program
second=$work/another/deeper/folder/build/$program
if ! cmp "$first" "$second"; then
    echo "two clean builds of $program differ" >&2
    exit 1
fi
echo "two clean builds of $program are identical ($(wc -c <"$first") bytes)"
