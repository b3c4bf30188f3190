#!/usr/bin/python3
"""Checks the .buildinfo of a packing as whoever rebuilds the release reads it.

  check-buildinfo.py --packing DIR --work DIR

The .buildinfo and the release files in the packing folder DIR, as table.py names them from the
table and DIR's build. Takes on trust the link records that the packing wrote (DIR/records/):
packing.records holds them to the linker maps, dpkg and the copyright files.

- It reads back with python3-debian, and holds only fields that are the same on every run on
  this machine (no Build-Path, Build-Date or the like), none naming a folder of this run.
- Source, Version, Binary and Architecture are those of the Debian packages among the files.
- Each release file NAME (in DIR) is in each Checksums field once, with its size and hash, and
  nothing else is.
- Build-Origin and Build-Architecture are dpkg's; every Installed-Build-Depends entry is installed
  at exactly that version (dpkg-query); the essential packages, build-essential, our lists'
  packages and the owners of what the programs link (RECORDs) are among them; and they are
  closed: each Depends and Pre-Depends of each has an alternative, or a provider, among them.
- Build-Tainted-By names exactly what taints this machine as Debian's dpkg tells it: /bin and the
  like aliased to /usr, and files in /usr/local's etc, include, bin or sbin, and lib.
- Environment holds the variables that change the packing as this environment sets them; and
  written again with other values, one that needs quoting, it reads back those values.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

from debian.deb822 import BuildInfo, Deb822, PkgRelation

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../cmake/packing"))
from buildinfo import ENVIRONMENT  # noqa: E402  (the packing's own list of them)
from table import Packing  # noqa: E402

FIELDS = {"Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
          "Checksums-Sha1", "Checksums-Sha256", "Build-Origin", "Build-Architecture",
          "Build-Tainted-By", "Installed-Build-Depends", "Environment"}
# Where a file makes dpkg's vendor Debian call a machine tainted, after Dpkg::Vendor::Debian.
USR_LOCAL = {"configs": ("etc",), "includes": ("include",), "programs": ("bin", "sbin"),
             "libraries": ("lib",)}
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


def taints():
    """What taints this machine, as Debian's dpkg-genbuildinfo names it."""
    found = set()
    for path in ("/bin", "/sbin", "/lib", "/lib32", "/libo32", "/libx32", "/lib64"):
        if os.path.islink(path) and os.readlink(path) in (f"usr{path}", f"/usr{path}"):
            found.add("merged-usr-via-aliased-dirs")
    for kind, folders in USR_LOCAL.items():
        for folder in folders:
            for where, _, names in os.walk(os.path.join("/usr/local", folder)):
                if any(os.path.isfile(os.path.join(where, name)) for name in names):
                    found.add(f"usr-local-has-{kind}")
    return found


def not_closed(recorded, known, build_architecture):
    """Each dependency of a RECORDED package ({name or name:arch: version}) that none of the
    recorded packages meets, by name or by Provides; KNOWN is dpkg-query's word on each."""
    provided = {}
    for name, (_, depends, provides) in known.items():
        if name in recorded:
            for alternatives in provides:
                for relation in alternatives:
                    provided.setdefault(relation["name"], set()).add(name)
    unmet = []
    for name in sorted(recorded):
        if name not in known:
            continue
        architecture, depends, _ = known[name]
        for alternatives in depends:
            met = False
            for relation in alternatives:
                wanted = relation["name"]
                qualifier = relation["archqual"]
                # A foreign package's dependency is of its architecture, or of any one.
                names = {wanted, f"{wanted}:{architecture}"}
                if qualifier not in (None, "any", "native"):
                    names = {wanted if qualifier == build_architecture else f"{wanted}:{qualifier}"}
                if names & set(recorded) or any(p in recorded for n in names
                                                for p in provided.get(n.partition(":")[0], ())):
                    met = True
            if not met:
                unmet.append(f"{name} depends on "
                             + " | ".join(r["name"] for r in alternatives))
    return unmet


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--packing", "--work"):
        parser.add_argument(option, required=True)
    given = parser.parse_args()
    packing = Packing(given.packing)
    arguments = argparse.Namespace(
        buildinfo=os.path.join(packing.folder, packing.buildinfo), folder=packing.folder,
        file=[f for f in packing.release_files if f != packing.buildinfo],
        record=[p.record for p in packing.platforms], packages=packing.package_lists,
        version=packing.debian_version, work=given.work)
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
    said = output(["dpkg-query", "-W", "-f=${Package}\t${Architecture}\t${Version}\t"
                   "${db:Status-Abbrev}\t${Essential}\t${Pre-Depends}\t${Depends}\t"
                   "${Provides}\n"])
    installed = {}
    known = {}
    essential = set()
    for line in said.splitlines():
        name, architecture, version, status, is_essential, pre, depends, provides = \
            line.split("\t")
        if status.strip() != "ii":
            continue
        if architecture not in (build_architecture, "all"):
            name = f"{name}:{architecture}"
        installed[name] = version
        relations = ", ".join(r for r in (pre, depends) if r)
        known[name] = (architecture,
                       PkgRelation.parse_relations(relations) if relations else [],
                       PkgRelation.parse_relations(provides) if provides else [])
        if is_essential == "yes":
            essential.add(name)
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
    for name in sorted(set(roots) | essential | {"build-essential"}):
        if name not in recorded:
            failures.append(f"{name} ({installed.get(name, 'not installed')}) is missing from "
                            "Installed-Build-Depends: it is essential, build-essential, in our "
                            "lists or linked by a program")
    failures += [f"Installed-Build-Depends is not closed: {unmet}, which it lacks"
                 for unmet in not_closed(recorded, known, build_architecture)]

    tainted = set(info.get("Build-Tainted-By", "").split())
    if tainted != taints():
        failures.append(f"Build-Tainted-By is {sorted(tainted)}, but this machine is tainted by "
                        f"{sorted(taints())}")

    environment = {name: os.environ[name] for name in ENVIRONMENT if name in os.environ}
    if info.get_environment() != environment:
        failures.append(f"Environment is {info.get_environment()}, but the packing's "
                        f"environment sets {environment}")
    # Once more, with a value to quote, into the work folder.
    other = {"SOURCE_DATE_EPOCH": "1700000000", "MATRIX_PRINTER_REPOSITORY": 'owner/"name"'}
    os.makedirs(arguments.work, exist_ok=True)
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
          "installed packages at their versions, closed over their dependencies")


if __name__ == "__main__":
    main()
