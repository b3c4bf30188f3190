#!/bin/sh
# Usage: check-windows-binary.sh OBJDUMP PROGRAM.exe
# The Windows program must be a 64-bit (PE32+) x86-64 console program that imports only DLLs
# that every Windows has: KERNEL32 and the C runtime (msvcrt or the UCRT).
set -eu
objdump=$1
exe=$2

fail() {
    echo "$exe: $*" >&2
    exit 1
}

headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q 'file format pei-x86-64' || fail "not an x86-64 PE file"
echo "$headers" | grep -Eq '^Magic[[:space:]]+020b' || fail "not PE32+"
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+00000003' || fail "not a console (CUI) program"

dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || fail "imports no DLL at all: the import table was not read"
for dll in $dlls; do
    case $dll in
    KERNEL32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) fail "imports $dll; only KERNEL32 and the C runtime may be imported" ;;
    esac
done
echo "$exe: PE32+ x86-64 console program importing only" $dlls
