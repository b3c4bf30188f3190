#!/usr/bin/python3
"""Usage: hold-glibc.py --cache DIR [--arch ARCH]...

Brings this machine's C library (every installed package built from glibc, of this architecture
and each ARCH) to the newest version whose sources Debian's archives still serve, and holds it
there. A packing links glibc statically and must offer its exact source, which the archives stop
serving for a point release's or a security update's version before their binaries are gone;
a root made from the point release gets a glibc whose source cannot be offered. Only versions that
a signed index read by apt lists are installed, apt checking each file against it: a pool file that
no such index lists cannot be checked, and this stops, naming what is missing, instead of taking it
unchecked. Prints the version held, and each package at it. Which sources are served is asked of
the archives as the packing asks (sources.py's private apt in DIR, with their deb-src lines).
"""

import argparse
import os
import subprocess
import sys
import tempfile

from debian.debian_support import Version

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                                "packing"))
from sources import updated_apt  # noqa: E402


def run(*command, timeout=600):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def source_versions(options):
    """glibc's versions in apt's source indexes, newest first."""
    shown = run("apt-cache", *options, "showsrc", "glibc").stdout
    versions = {line.split()[1] for line in shown.splitlines() if line.startswith("Version: ")}
    return sorted(versions, key=Version, reverse=True)


def served(options, version, folder):
    """Whether the archives serve VERSION's .dsc, fetched and checked against its index."""
    uris = run("apt-get", *options, "source", "--print-uris", "--only-source", f"glibc={version}").stdout
    for line in uris.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[1].endswith(".dsc"):
            url, name, _, checksum = fields
            got = run("/usr/lib/apt/apt-helper", "download-file", url.strip("'"),
                      f"{folder}/{name}", checksum, timeout=300)
            return got.returncode == 0
    return False


def installed_glibc(arches):
    """The installed packages built from glibc, as NAME:ARCH."""
    listed = run("dpkg-query", "-W", "-f", "${binary:Package}|${Architecture}|${source:Package}|"
                 "${db:Status-Status}\n").stdout
    packages = []
    for line in listed.splitlines():
        package, arch, source, status = line.split("|")
        if source == "glibc" and status == "installed" and arch in [*arches, "all"]:
            name = package.split(":")[0]
            packages.append(name if arch == "all" else f"{name}:{arch}")
    return sorted(packages)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", required=True)
    parser.add_argument("--arch", action="append", default=[])
    arguments = parser.parse_args()
    native = run("dpkg", "--print-architecture").stdout.strip()
    arches = [native, *arguments.arch]
    foreign = run("dpkg", "--print-foreign-architectures").stdout.split()
    for arch in arguments.arch:
        if arch not in foreign:
            run("dpkg", "--add-architecture", arch).check_returncode()
    if run("apt-get", "update", "-qq", timeout=900).returncode != 0:
        sys.exit("hold-glibc: apt-get update failed")

    options = updated_apt(os.path.abspath(arguments.cache))
    with tempfile.TemporaryDirectory() as folder:
        versions = source_versions(options)
        version = next((v for v in versions if served(options, v, folder)), None)
    if version is None:
        sys.exit(f"hold-glibc: the archives serve the sources of no glibc version that apt's "
                 f"source indexes list ({', '.join(versions) or 'none'}): add deb-src lines")

    packages = sorted(set(installed_glibc(arches)) |
                      {f"libc6-dev:{arch}" for arch in arguments.arch} |
                      {f"libc6:{arch}" for arch in arguments.arch})
    unlisted = []
    for package in packages:
        record = run("apt-cache", "show", f"{package}={version}")
        if record.returncode != 0 or not record.stdout.strip():
            unlisted.append(package)
    if unlisted:
        listed = run("apt-cache", "madison", "libc6").stdout
        have = sorted({line.split("|")[1].strip() for line in listed.splitlines()
                       if line.rstrip().endswith("Packages")}, key=Version)
        sys.exit(f"hold-glibc: glibc {version} is the newest version whose sources the archives "
                 f"serve, but no signed index that apt reads lists its binaries "
                 f"{' '.join(unlisted)} (they list {', '.join(have)}), so apt cannot check them "
                 f"and they are not installed: add an archive whose signed index lists them (a "
                 f"snapshot of the point release that had them) to /etc/apt/sources.list.d/, "
                 f"or pack on a machine whose glibc's sources are still served")

    install = run("apt-get", "install", "-y", "-qq", "--no-install-recommends",
                  "--allow-downgrades", *(f"{p}={version}" for p in packages), timeout=1800)
    if install.returncode != 0:
        sys.exit(f"hold-glibc: apt-get could not install glibc {version}:\n{install.stdout}"
                 f"{install.stderr}")
    held = run("apt-mark", "hold", *packages)
    if held.returncode != 0:
        sys.exit(f"hold-glibc: apt-mark hold failed:\n{held.stderr}")
    print(f"glibc held at {version}, the newest whose sources Debian's archives serve: "
          f"{' '.join(packages)}")


if __name__ == "__main__":
    main()
