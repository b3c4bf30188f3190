#!/usr/bin/env bash
# Usage: tests/check-release-machine.sh SOURCE_DIR WORK_DIR CODENAME
# What scripts/test does, on another Debian release than this machine's: in a root of CODENAME
# that scripts/fresh-root makes as ours are made: scripts/install from nothing, the dev workflow,
# then its C library brought to the newest glibc whose sources Debian's archives serve
# (tests/hold-glibc.py: the packing must offer them) and the packing workflow (untagged), with the
# maintainers' checks. Left out in there, and said so by each of them as a skip: the checks that
# make roots of their own (fresh-machine, bare-machine.*, this one), which this machine's own
# release folder runs; scripts/test's minimal root and piuparts are not part of either workflow.
# Prints the versions that built and tested it there: the compilers, CMake, Wine, qemu, clang-tidy,
# cppcheck and glibc.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 SOURCE_DIR WORK_DIR CODENAME" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd -P)
mkdir -p "$2"
work=$(cd "$2" && pwd)
codename=$3
rm -f "$work/output"

# Inside the root, in the checkout, as its root. glibc's other architectures are those that the
# package lists install it for (libc6-dev:arm64).
inside='
set -euo pipefail
arches=()
for arch in $(sed -n "s/^libc6-dev:\(.*\)$/\1/p" scripts/packages/*); do arches+=(--arch "$arch"); done
export DEBIAN_FRONTEND=noninteractive
timeout 900 apt-get install -y -qq --no-install-recommends ca-certificates python3 python3-debian \
    python3-license-expression >&2
# This machine'"'"'s own certificate authorities, given as arguments: npm reaches its registry
# through the same network as here.
n=0
for certificate in "$@"; do
    printf "%s\n" "$certificate" >"/usr/local/share/ca-certificates/host-$((++n)).crt"
done
[ $# -eq 0 ] || timeout 300 update-ca-certificates >&2
export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
timeout 2400 bash scripts/install >&2
export MATRIX_PRINTER_MAINTAINER_CHECKS=ON MATRIX_PRINTER_NESTED_ROOTS=OFF
workflow() {
    echo "==== cmake --workflow --preset $1" >&2
    timeout 2400 cmake --workflow --preset "$1" >&2 || {
        echo "the $1 workflow failed in the Debian root: see above" >&2
        exit 1
    }
}
workflow dev
# Before the packing, which offers the exact source of the glibc it links; both architectures
# together, so that the ARM64 one still matches.
timeout 1800 python3 roots/hold-glibc.py --cache build/hold-glibc "${arches[@]}"
workflow packing
echo "built and tested with:"
for tool in g++ aarch64-linux-gnu-g++ x86_64-w64-mingw32-g++-posix cmake clang-tidy cppcheck \
    wine qemu-aarch64; do
    printf "  %s: %s\n" "$tool" "$("$tool" --version 2>/dev/null | grep -m 1 .)"
done
dpkg-query -W -f "  \${binary:Package} \${Version}\n" "libc6*"
'
# The certificate authorities that this machine adds to Debian's (update-ca-certificates).
shopt -s nullglob
certificates=()
for file in /usr/local/share/ca-certificates/*.crt; do
    certificates+=("$(cat "$file")")
done
shopt -u nullglob
status=0
# Measured on 2 shared cores: install and dev about 10 minutes from kept downloads, 23 the first
# time (some 1.5 GB of packages); the packing about 10 more. Ends before ctest's TIMEOUT.
bash "$source_dir/roots/fresh-root" --release "$codename" --timeout 3300 -- \
    bash -c "$inside" check-release-machine "${certificates[@]}" >"$work/output" || status=$?
cat "$work/output"
if [ "$status" -ne 0 ]; then
    echo "in a Debian $codename root, install, the dev workflow and the packing failed (status" \
        "$status): see above; its build folder is $source_dir/build/fresh-root/build" >&2
    exit 1
fi
grep -q '^glibc held at ' "$work/output" || {
    echo "the Debian $codename root did not say which glibc it held" >&2
    exit 1
}
echo "in a Debian $codename root, scripts/install, the dev workflow and the packing ran to the end"
