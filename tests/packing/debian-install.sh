#!/usr/bin/env bash
# Usage: debian-install.sh STEP ARCH DEBS-FOLDER STATE-FOLDER
# One step of installing and removing a Debian package of matrix-printer as a person would, as
# root in a minimal Debian root that is written to only here (check-minimal-root runs it on a
# copy-on-write view of its root). STEP is one of:
#   snapshot  record every file, folder and link of the root, and dpkg's records, in STATE-FOLDER
#   install   apt-get install ./matrix-printer_*_ARCH.deb (a foreign ARCH added to dpkg first)
#   runs      the program prints the exact bytes (the machine's own architecture only)
#   manual    man -w finds its page
#   lists     dpkg -L lists exactly its files
#   purge     apt-get purge, the foreign ARCH taken out of dpkg again
#   compare   the root is as the snapshot found it: no file, folder or dpkg record left
set -euo pipefail
step=$1 arch=$2 debs=$3 state=$4
files=(/usr/bin/matrix-printer /usr/share/doc/matrix-printer/changelog.Debian.gz
    /usr/share/doc/matrix-printer/copyright /usr/share/lintian/overrides/matrix-printer
    /usr/share/man/man1/matrix-printer.1.gz)
native=$(dpkg --print-architecture)
export DEBIAN_FRONTEND=noninteractive

# Everything in the root, by path, kind, mode and content, but what changes on its own with any
# use of apt and dpkg: their logs, caches and backup copies, and man-db's index.
snapshot() {
    find / -xdev \( -path /proc -o -path /work -o -path /var/log -o -path /var/cache/apt \
        -o -path /var/cache/man -o -path /var/cache/debconf -o -path /tmp \
        -o -path /var/lib/apt/lists \) -prune -o \
        \( -name '*-old' -path '/var/lib/dpkg/*' \) -prune -o -printf '%p %y %m %l\n' | sort
    find / -xdev \( -path /proc -o -path /work -o -path /var/log -o -path /var/cache \
        -o -path /tmp -o -path /var/lib/apt/lists \) -prune -o \
        \( -name '*-old' -path '/var/lib/dpkg/*' \) -prune -o -type f -print0 |
        sort -z | xargs -0 sha256sum
}

case $step in
snapshot)
    snapshot >"$state/before"
    ;;
install)
    if [ "$arch" != "$native" ]; then
        dpkg --add-architecture "$arch"
    fi
    deb=("$debs"/matrix-printer_*_"$arch".deb)
    [ -f "${deb[0]}" ] || { echo "no matrix-printer_*_$arch.deb in $debs" >&2; exit 1; }
    cp "${deb[0]}" "$state/"
    cd "$state"
    apt-get install -y --no-install-recommends "./$(basename "${deb[0]}")"
    ;;
runs)
    expected=$'1 2 3 \n2 3 4 \n7 8 9 \n'
    [ "$(matrix-printer | od -An -c)" = "$(printf '%s' "$expected" | od -An -c)" ] || {
        echo "matrix-printer printed:" >&2
        matrix-printer | od -c >&2
        exit 1
    }
    ;;
manual)
    found=$(man -w matrix-printer)
    [ "$found" = /usr/share/man/man1/matrix-printer.1.gz ] ||
        { echo "man -w matrix-printer found '$found'" >&2; exit 1; }
    ;;
lists)
    listed=$(dpkg -L "matrix-printer:$arch" | while read -r path; do
        [ -d "$path" ] || echo "$path"
    done | sort)
    if [ "$listed" != "$(printf '%s\n' "${files[@]}")" ]; then
        echo "dpkg -L matrix-printer:$arch lists files other than the package's own:" >&2
        diff <(printf '%s\n' "${files[@]}") <(echo "$listed") >&2 || true
        exit 1
    fi
    ;;
purge)
    apt-get purge -y "matrix-printer:$arch"
    rm -f "$state"/matrix-printer_*.deb
    if [ "$arch" != "$native" ]; then
        dpkg --remove-architecture "$arch"
    fi
    ;;
compare)
    if ! snapshot | diff "$state/before" - >"$state/difference"; then
        echo "apt-get purge left the root changed (< before, > after):" >&2
        cat "$state/difference" >&2
        exit 1
    fi
    ;;
*)
    echo "debian-install.sh: no step $step" >&2
    exit 2
    ;;
esac
