#!/usr/bin/python3
"""Checks the .buildinfo of a packing as whoever rebuilds the release reads it.

  check-buildinfo.py --packing DIR --genbuildinfo TOOL --work DIR

The .buildinfo and the release files in the packing folder DIR, as table.py names them from the
table and DIR's build. Takes on trust the link records that the packing wrote (DIR/records/):
packing.records holds them to the linker maps, dpkg and the copyright files.

- It reads back with python3-debian, and holds only fields that are the same on every run on
  this machine (no Build-Path, Build-Date or the like), none naming a folder of this run.
- Source, Version, Binary and Architecture are those of the Debian packages among the files.
- Each release file NAME (in DIR) is in each Checksums field once, with its size and hash, and
  nothing else is.
- Build-Origin and Build-Architecture are dpkg's; every Installed-Build-Depends entry is installed
  at exactly that version; and the entries are exactly those that dpkg-genbuildinfo itself
  finds from the same packages: our lists and the owners of what the programs link (the records).
- Environment holds the variables that change the packing as this environment sets them; and
  written again with other values, one that needs quoting, it reads back those values.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

from debian.changelog import Changelog
from debian.deb822 import BuildInfo, Deb822

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../cmake/packing"))
from buildinfo import ENVIRONMENT  # noqa: E402  (the packing's own list of them)
from table import Packing  # noqa: E402

FIELDS = {"Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
          "Checksums-Sha1", "Checksums-Sha256", "Build-Origin", "Build-Architecture",
          "Installed-Build-Depends", "Environment"}
CHECKSUMS = {"Checksums-Md5": "md5", "Checksums-Sha1": "sha1", "Checksums-Sha256": "sha256"}


def output(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, **options)
    if done.returncode:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return done.stdout


def entries(info):
    """Installed-Build-Depends as {name or name:arch: version}."""
    found = {}
    for alternatives in info.relations["installed-build-depends"]:
        relation = alternatives[0]
        name = relation["name"] + (f":{relation['archqual']}" if relation["archqual"] else "")
        found[name] = relation["version"][1] if relation["version"] else None
    return found


def genbuildinfo(tool, work, roots, version, folder, debs):
    """Installed-Build-Depends as dpkg-genbuildinfo finds it for a source that build-depends on
    ROOTS, the packages built being DEBS in FOLDER."""
    os.makedirs(os.path.join(work, "debian"), exist_ok=True)
    control = [Deb822({"Source": "matrix-printer", "Build-Depends": ", ".join(roots)}),
               Deb822({"Package": "matrix-printer", "Architecture": "any"})]
    with open(os.path.join(work, "debian/control"), "w", encoding="utf-8") as file:
        file.write("\n".join(paragraph.dump() for paragraph in control))
    log = Changelog()
    log.new_block(package="matrix-printer", version=version, distributions="stable",
                  urgency="medium", author="Check <check@localhost>",
                  date="Thu, 01 Jan 1970 00:00:00 +0000", changes=["", "  * Check.", ""])
    with open(os.path.join(work, "debian/changelog"), "w", encoding="utf-8") as file:
        file.write(str(log))
    with open(os.path.join(work, "debian/files"), "w", encoding="utf-8") as file:
        file.writelines(f"{name} utils optional\n" for name in debs)
    return entries(BuildInfo(output([tool, "--build=any", f"-u{folder}", "-O"],
                                    cwd=work)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--packing", "--genbuildinfo", "--work"):
        parser.add_argument(option, required=True)
    given = parser.parse_args()
    packing = Packing(given.packing)
    arguments = argparse.Namespace(
        buildinfo=os.path.join(packing.folder, packing.buildinfo), folder=packing.folder,
        file=[f for f in packing.release_files if f != packing.buildinfo],
        record=[p.record for p in packing.platforms], packages=packing.package_lists,
        version=packing.debian_version, genbuildinfo=given.genbuildinfo, work=given.work)
    subprocess.run(["rm", "-rf", arguments.work], check=True, timeout=60)
    os.makedirs(arguments.work)
    failures = []
    with open(arguments.buildinfo, encoding="utf-8") as file:
        text = file.read()
    info = BuildInfo(text)

    for field in sorted(set(info) - FIELDS):
        failures.append(f"{field}: not a field of ours; one such as Build-Path or Build-Date "
                        "differs between two runs of the packing")
    for field in info:
        for folder in (arguments.folder, arguments.work, os.getcwd()):
            if os.path.realpath(folder) in info[field] or os.path.abspath(folder) in info[field]:
                failures.append(f"{field} names {folder}, a folder of this run")

    debs = [name for name in arguments.file if name.endswith(".deb")]
    with open("/etc/dpkg/origins/default", encoding="utf-8") as file:
        vendor = Deb822(file)["Vendor"]
    controls = [Deb822(output(["dpkg-deb", "--field", os.path.join(arguments.folder, name),
                               "Package", "Version", "Architecture"])) for name in debs]
    expected = {
        "Format": "1.0",
        "Source": "matrix-printer",
        "Version": arguments.version,
        "Binary": " ".join(sorted({c["Package"] for c in controls})),
        "Architecture": " ".join(sorted({c["Architecture"] for c in controls})),
        "Build-Origin": vendor,
        "Build-Architecture": output(["dpkg", "--print-architecture"]).strip(),
    }
    for control in controls:
        if control["Version"] != arguments.version:
            failures.append(f"the Debian package {control['Package']} ({control['Architecture']})"
                            f" is version {control['Version']}, not {arguments.version}")
    for field, value in expected.items():
        if info.get(field) != value:
            failures.append(f"{field} is '{info.get(field)}', not '{value}'")

    for field, algorithm in CHECKSUMS.items():
        listed = {}
        for entry in info.get(field, []):
            if entry["name"] in listed:
                failures.append(f"{field} lists {entry['name']} twice")
            listed[entry["name"]] = (entry[algorithm], entry["size"])
        for name in arguments.file:
            with open(os.path.join(arguments.folder, name), "rb") as file:
                data = file.read()
            actual = (hashlib.new(algorithm, data).hexdigest(), str(len(data)))
            if name not in listed:
                failures.append(f"{field} has no entry for the release file {name}")
            elif listed[name] != actual:
                failures.append(f"{field} gives {name} as {' '.join(listed[name])} (hash, size), "
                                f"but it is {' '.join(actual)}")
        for name in sorted(set(listed) - set(arguments.file)):
            failures.append(f"{field} lists {name}, which is not a release file")

    recorded = entries(info)
    build_architecture = expected["Build-Architecture"]
    names = sorted({name.partition(":")[0] for name in recorded})
    said = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Architecture} ${Version} "
                           "${db:Status-Abbrev}\n", "--", *names],
                          capture_output=True, text=True, timeout=600).stdout
    installed = {}
    for line in said.splitlines():
        name, architecture, version, status = line.split(" ", 3)
        if status.strip() == "ii":
            installed[name if architecture in (build_architecture, "all")
                      else f"{name}:{architecture}"] = version
    for name, version in sorted(recorded.items()):
        if name not in installed:
            failures.append(f"{name}: the .buildinfo records version {version}, and dpkg has it "
                            "not installed")
        elif installed[name] != version:
            failures.append(f"{name}: the .buildinfo records version {version}, but dpkg has "
                            f"{installed[name]} installed")

    roots = []
    for path in arguments.packages:
        with open(path, encoding="utf-8") as file:
            roots += file.read().split()
    for path in arguments.record:
        with open(path, encoding="utf-8") as file:
            for component in json.load(file)["components"]:
                architecture = component["architecture"]
                roots.append(component["package"] if architecture in (build_architecture, "all")
                             else f"{component['package']}:{architecture}")
    closure = genbuildinfo(arguments.genbuildinfo, os.path.join(arguments.work, "genbuildinfo"),
                           sorted(set(roots)),
                           arguments.version, arguments.folder, debs)
    for name in sorted(set(closure) - set(recorded)):
        failures.append(f"{name} (= {closure[name]}) is missing from Installed-Build-Depends, "
                        "which dpkg-genbuildinfo finds in the closure of what the build used")
    for name in sorted(set(recorded) - set(closure)):
        failures.append(f"{name} (= {recorded[name]}) is in Installed-Build-Depends, but "
                        "dpkg-genbuildinfo does not find it in the closure of what the build used")

    environment = {name: os.environ[name] for name in ENVIRONMENT if name in os.environ}
    if info.get_environment() != environment:
        failures.append(f"Environment is {info.get_environment()}, but the packing's "
                        f"environment sets {environment}")
    # Once more, with a value to quote, into the work folder.
    other = {"SOURCE_DATE_EPOCH": "1700000000", "MATRIX_PRINTER_REPOSITORY": 'owner/"name"'}
    again = os.path.join(arguments.work, "again.buildinfo")
    writer = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          "../../cmake/packing/buildinfo.py")
    output([sys.executable, writer, *[f"--record={r}" for r in arguments.record],
            *[f"--packages={p}" for p in arguments.packages], "--version", arguments.version,
            "--folder", arguments.folder, *[f"--file={f}" for f in arguments.file],
            "--out", again],
           env={k: v for k, v in os.environ.items() if k not in ENVIRONMENT} | other)
    with open(again, encoding="utf-8") as file:
        written = BuildInfo(file)
    if written.get_environment() != other:
        failures.append(f"written with the environment {other}, its Environment reads back as "
                        f"{written.get_environment()}")

    if failures:
        sys.exit(f"{arguments.buildinfo}:\n  " + "\n  ".join(failures))
    print(f"{arguments.buildinfo}: {len(arguments.file)} release files, {len(recorded)} "
          "installed packages at their versions, as dpkg-genbuildinfo finds them")


if __name__ == "__main__":
    main()
