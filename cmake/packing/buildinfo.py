#!/usr/bin/python3
"""What built a release, as a Debian .buildinfo (deb-buildinfo(5)), written by dpkg-genbuildinfo.

  buildinfo.py --record RECORD... --packages FILE... --version V --folder DIR --file NAME...
               --out BUILDINFO

dpkg-genbuildinfo is run on a minimal debian/ folder made in a scratch folder from what the packing
made: the changelog and Maintainer of its Debian packages, and a Build-Depends of the packages of
FILEs (scripts/packages/*) and of the packages that own what the programs link (the link RECORDs
of components.py). It records the release files (each NAME in DIR, by size, MD5, SHA-1 and
SHA-256), the Debian packages built among them, the machine's vendor and architecture, what
taints the machine (Build-Tainted-By), and every installed Debian package that could have shaped
them at its exact version: the closure of the essential packages, build-essential and those
Build-Depends. Two of its fields are left out, as they differ between two runs of the same
packing: Build-Date (the time of the run) and Build-Path (the scratch folder, which it gives only
under /build/). The tool runs in an environment of PATH and the variables that change the packing
alone, so that its Environment holds what changes the files and nothing of whoever runs it (their
locale, time zone or compiler flags, which the packing does not read); the packing's own
variables, which its list of them does not know, are added to it.
"""

import argparse
import gzip
import os
import shutil
import subprocess
import tempfile

from debian.changelog import Changelog
from debian.deb822 import BuildInfo, Deb822, Packages

from components import fail, run, read_record

STATUS = "/var/lib/dpkg/status"
TOOL = "dpkg-genbuildinfo"

# The variables that change what the packing makes: the files' time (SourceDateEpoch.cmake), the
# repository whose addresses the notices, documents and packages give, and the tag that the
# version must match (pack.cmake).
ENVIRONMENT = ("MATRIX_PRINTER_RELEASE_TAG", "MATRIX_PRINTER_REPOSITORY", "SOURCE_DATE_EPOCH")

# What dpkg-genbuildinfo writes that differs between two runs of the same packing.
VARYING = ("Build-Date", "Build-Path")

CHECKSUMS = (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256"))


def installed_packages(status=STATUS):
    """dpkg's installed packages by name, and the providers of each virtual package; only those
    fully installed."""
    packages = {}
    providers = {}
    with open(status, encoding="utf-8") as file:
        for paragraph in Packages.iter_paragraphs(file, use_apt_pkg=False):
            if not paragraph.get("Status", "").endswith(" ok installed"):
                continue
            name = paragraph["Package"]
            relations = paragraph.relations
            packages.setdefault(name, []).append({
                "version": paragraph["Version"],
                "architecture": paragraph["Architecture"],
                "essential": paragraph.get("Essential") == "yes",
            })
            for alternatives in relations["provides"]:
                for provided in alternatives:
                    providers.setdefault(provided["name"], []).append(name)
    return packages, providers


def generate(folder, build_depends, files, changelog, maintainer, environment):
    """dpkg-genbuildinfo's .buildinfo, as text, of a source that build-depends on BUILD_DEPENDS
    and built FILES (names in FOLDER), CHANGELOG its changelog's text; run in a scratch folder
    with ENVIRONMENT and PATH alone."""
    if not shutil.which(TOOL):
        fail(f"{TOOL} writes the .buildinfo: install it (Debian package dpkg-dev)")
    with tempfile.TemporaryDirectory(prefix="buildinfo-") as scratch:
        os.mkdir(os.path.join(scratch, "debian"))
        control = [Deb822({"Source": "matrix-printer", "Maintainer": maintainer,
                           "Build-Depends": ", ".join(build_depends)}),
                   Deb822({"Package": "matrix-printer", "Architecture": "any"})]
        with open(os.path.join(scratch, "debian/control"), "w", encoding="utf-8") as file:
            file.write("\n".join(paragraph.dump() for paragraph in control))
        with open(os.path.join(scratch, "debian/changelog"), "w", encoding="utf-8") as file:
            file.write(changelog)
        with open(os.path.join(scratch, "debian/files"), "w", encoding="utf-8") as file:
            file.writelines(f"{name} utils optional\n" for name in files)
        done = subprocess.run([TOOL, "--build=any", f"-u{os.path.abspath(folder)}", "-O"],
                              cwd=scratch, capture_output=True, text=True, timeout=600,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                   "HOME": scratch} | environment)
    if done.returncode:
        fail(f"{TOOL} failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


def closure(roots, packages=None, providers=None):
    """Each package in the closure of ROOTS ("name" or "name:arch") over Depends and
    Pre-Depends, and of the essential packages and build-essential, as "name (= version)" or
    "name:arch (= version)": as dpkg-genbuildinfo finds it, for a source that build-depends on
    ROOTS. (PACKAGES and PROVIDERS, installed_packages()'s, are not needed: the tool reads dpkg's
    records itself.)"""
    del packages, providers
    architecture = run(["dpkg", "--print-architecture"]).strip()
    with tempfile.TemporaryDirectory(prefix="closure-") as folder:
        # The tool records only builds that made something.
        name = f"closure_0_{architecture}.deb"
        open(os.path.join(folder, name), "wb").close()
        text = generate(folder, sorted(set(roots)), [name],
                        "closure (0) stable; urgency=medium\n\n  * Closure.\n\n -- Closure "
                        "<closure@localhost>  Thu, 01 Jan 1970 00:00:00 +0000\n",
                        "Closure <closure@localhost>", {})
    return [f"{r[0]['name']}{':' + r[0]['archqual'] if r[0]['archqual'] else ''} "
            f"(= {r[0]['version'][1]})"
            for r in BuildInfo(text).relations["installed-build-depends"]]


def roots(records, lists, packages, providers, build_architecture):
    """What the build asks for besides the essential packages and build-essential: our lists'
    packages and the owners of what each program links, each of another architecture qualified by
    it."""
    listed = []
    for path in lists:
        with open(path, encoding="utf-8") as file:
            listed += file.read().split()
    for path in records:
        for component in read_record(path)["components"]:
            architecture = component["architecture"]
            listed.append(component["package"] if architecture in (build_architecture, "all")
                          else f"{component['package']}:{architecture}")
    # dpkg-genbuildinfo passes over a package that is not installed without a word.
    missing = []
    for entry in listed:
        name, _, architecture = entry.partition(":")
        if not any(architecture in ("", p["architecture"]) for p in packages.get(name, [])) \
                and name not in providers:
            missing.append(entry)
    if missing:
        fail("what the build used cannot be recorded, as dpkg has these packages not installed: "
             f"{' '.join(missing)}; install them (scripts/install-missing {' '.join(missing)})")
    return sorted(set(listed))


def serialised_environment(environment):
    """VARIABLE="value" lines, a quote escaped by a backslash as dpkg-genbuildinfo does. A
    backslash it leaves as it is, which python3-debian's reader takes for an escape: refused."""
    escaped = [name for name, value in environment.items() if "\\" in value]
    if escaped:
        fail(f"{', '.join(escaped)} holds a backslash, which a .buildinfo cannot carry so that "
             "it reads back: set it without one")
    return "".join(f'\n {name}="' + value.replace('"', '\\"') + '"'
                   for name, value in sorted(environment.items()))


def packed_changelog(deb):
    """The changelog that the Debian package DEB carries, as text."""
    packed = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True,
                            timeout=600).stdout
    inside = subprocess.run(["tar", "-xOf", "-",
                             "./usr/share/doc/matrix-printer/changelog.Debian.gz"],
                            input=packed, capture_output=True, check=True, timeout=600).stdout
    return gzip.decompress(inside).decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--record", action="append", required=True)
    parser.add_argument("--packages", action="append", required=True)
    parser.add_argument("--file", action="append", required=True)
    for option in ("--version", "--folder", "--out"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args()

    build_architecture = run(["dpkg", "--print-architecture"]).strip()
    packages, providers = installed_packages()
    build_depends = roots(arguments.record, arguments.packages, packages, providers,
                          build_architecture)
    debs = [name for name in arguments.file if name.endswith(".deb")]
    if not debs:
        fail(f"none of the release files is a Debian package: {' '.join(arguments.file)}")
    first = os.path.join(arguments.folder, debs[0])
    changelog = packed_changelog(first)
    if str(Changelog(changelog).version) != arguments.version:
        fail(f"{first} carries the changelog of {Changelog(changelog).version}, not of "
             f"{arguments.version}")
    maintainer = Deb822(run(["dpkg-deb", "--field", first, "Package", "Maintainer"]))["Maintainer"]
    environment = {name: os.environ[name] for name in ENVIRONMENT if name in os.environ}
    serialised_environment(environment)

    info = BuildInfo(generate(arguments.folder, build_depends, arguments.file, changelog,
                              maintainer, environment))
    for field in VARYING:
        if field in info:
            del info[field]
    recorded = info.get_environment() | environment
    if recorded:
        info["Environment"] = serialised_environment(recorded)
    elif "Environment" in info:
        del info["Environment"]
    text = info.dump()

    # Read back as any reader of the format will.
    back = BuildInfo(text)
    listed = {entry["name"] for field, _ in CHECKSUMS for entry in back.get(field, [])}
    if back.get_environment() != recorded or listed != set(arguments.file) \
            or not back.relations["installed-build-depends"]:
        fail(f"{arguments.out} does not read back as written")
    partial = arguments.out + ".tmp"
    with open(partial, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(partial, arguments.out)


if __name__ == "__main__":
    main()
