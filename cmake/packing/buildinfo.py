#!/usr/bin/python3
"""What built a release, as a Debian .buildinfo (deb-buildinfo(5)).

  buildinfo.py --record RECORD... --packages FILE... --version V --folder DIR --file NAME...
               --out BUILDINFO

Records the release files (each NAME in DIR, by size, MD5, SHA-1 and SHA-256), the Debian
packages built among them (Binary and Architecture, read from the .debs), the machine's vendor
and architecture, every installed Debian package that could have shaped them at its exact
version, and the variables of the environment that change them. The packages are the closure, as
dpkg-genbuildinfo computes it, of the essential packages, build-essential, the packages of FILEs
(scripts/packages/*) and the packages that own what the programs link (the link RECORDs of
components.py), read from dpkg's records. It holds no path and no time of its own, so that it is
as reproducible as the files it lists.
"""

import argparse
import hashlib
import os

from debian.deb822 import BuildInfo, Deb822, Packages

from components import fail, run, read_record

STATUS = "/var/lib/dpkg/status"

# The variables that change what the packing makes: the files' time (SourceDateEpoch.cmake), the
# repository whose addresses the notices, documents and packages give, and the tag that the
# version must match (pack.cmake).
ENVIRONMENT = ("MATRIX_PRINTER_RELEASE_TAG", "MATRIX_PRINTER_REPOSITORY", "SOURCE_DATE_EPOCH")

CHECKSUMS = (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256"))


def installed_packages(status=STATUS):
    """dpkg's installed packages by name, in its records' order, and the providers of each
    virtual package; as dpkg-genbuildinfo reads them, only those fully installed."""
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
                "depends": relations["pre-depends"] + relations["depends"],
            })
            for alternatives in relations["provides"]:
                for provided in alternatives:
                    providers.setdefault(provided["name"], []).append(name)
    return packages, providers


def closure(roots, packages, providers):
    """Each package in the closure of ROOTS ("name" or "name:arch") over Depends and
    Pre-Depends, as "name (= version)", or "name:arch (= version)" where an architecture was
    asked for: every alternative that is installed, every provider of a virtual package, and a
    foreign package's dependencies taken of its architecture where dpkg has them so."""
    found = set()
    seen = set()
    waiting = list(roots)
    while waiting:
        wanted = waiting.pop(0)
        if wanted in seen:
            continue
        seen.add(wanted)
        name, _, qualifier = wanted.partition(":")
        architecture = qualifier if qualifier not in ("", "all", "any", "native") else None
        package = next((p for p in packages.get(name, [])
                        if architecture in (None, p["architecture"])), None)
        if package is None:
            # A virtual package: any of its providers may be the one used. Otherwise an
            # alternative that another one met.
            waiting += providers.get(name, [])
            continue
        found.add((name, architecture or "", package["version"]))
        for alternatives in package["depends"]:
            for relation in alternatives:
                dependency, qualifier = relation["name"], relation["archqual"]
                if architecture and not qualifier and any(
                        p["architecture"] == architecture for p in packages.get(dependency, [])):
                    qualifier = architecture
                waiting.append(f"{dependency}:{qualifier}" if qualifier else dependency)
    return [f"{name}{':' + architecture if architecture else ''} (= {version})"
            for name, architecture, version in sorted(found)]


def roots(records, lists, packages, providers, build_architecture):
    """What the build asks for: the essential packages, build-essential, our lists' packages and
    the owners of what each program links, each of another architecture qualified by it."""
    wanted = sorted(name for name, found in packages.items() if any(p["essential"] for p in found))
    wanted.append("build-essential")
    listed = []
    for path in lists:
        with open(path, encoding="utf-8") as file:
            listed += file.read().split()
    for path in records:
        for component in read_record(path)["components"]:
            architecture = component["architecture"]
            listed.append(component["package"] if architecture in (build_architecture, "all")
                          else f"{component['package']}:{architecture}")
    missing = []
    for entry in listed:
        name, _, architecture = entry.partition(":")
        if not any(architecture in ("", p["architecture"]) for p in packages.get(name, [])) \
                and name not in providers:
            missing.append(entry)
    if missing:
        fail("what the build used cannot be recorded, as dpkg has these packages not installed: "
             f"{' '.join(missing)}; install them (scripts/install-missing {' '.join(missing)})")
    return wanted + listed


def serialised_environment(environment):
    """VARIABLE="value" lines, a quote escaped by a backslash as dpkg-genbuildinfo does. A
    backslash it leaves as it is, which python3-debian's reader takes for an escape: refused."""
    escaped = [name for name, value in environment.items() if "\\" in value]
    if escaped:
        fail(f"{', '.join(escaped)} holds a backslash, which a .buildinfo cannot carry so that "
             "it reads back: set it without one")
    return "".join(f'\n {name}="' + value.replace('"', '\\"') + '"'
                   for name, value in sorted(environment.items()))


def checksums(folder, names):
    entries = {field: [] for field, _ in CHECKSUMS}
    for name in names:
        with open(os.path.join(folder, name), "rb") as file:
            data = file.read()
        for field, algorithm in CHECKSUMS:
            entries[field].append({algorithm: hashlib.new(algorithm, data).hexdigest(),
                                   "size": str(len(data)), "name": name})
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--record", action="append", required=True)
    parser.add_argument("--packages", action="append", required=True)
    parser.add_argument("--file", action="append", required=True)
    for option in ("--version", "--folder", "--out"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args()

    build_architecture = run(["dpkg", "--print-architecture"]).strip()
    with open("/etc/dpkg/origins/default", encoding="utf-8") as file:
        vendor = Deb822(file)["Vendor"]
    packages, providers = installed_packages()
    depends = closure(roots(arguments.record, arguments.packages, packages, providers,
                            build_architecture), packages, providers)
    debs = [name for name in arguments.file if name.endswith(".deb")]
    if not debs:
        fail(f"none of the release files is a Debian package: {' '.join(arguments.file)}")
    fields = [Deb822(run(["dpkg-deb", "--field", os.path.join(arguments.folder, name),
                          "Package", "Architecture"])) for name in debs]
    environment = {name: os.environ[name] for name in ENVIRONMENT if name in os.environ}

    info = BuildInfo()
    info["Format"] = "1.0"
    info["Source"] = "matrix-printer"
    info["Binary"] = " ".join(sorted({f["Package"] for f in fields}))
    # The Debian architectures built for; the Windows program has none, and is in the checksums.
    info["Architecture"] = " ".join(sorted({f["Architecture"] for f in fields}))
    info["Version"] = arguments.version
    for field, entries in checksums(arguments.folder, arguments.file).items():
        info[field] = entries
    info["Build-Origin"] = vendor
    info["Build-Architecture"] = build_architecture
    info["Installed-Build-Depends"] = "".join(f"\n {entry}," for entry in depends)[:-1]
    if environment:
        info["Environment"] = serialised_environment(environment)
    text = info.dump()

    # Read back as any reader of the format will.
    back = BuildInfo(text)
    relations = [f"{r[0]['name']}{':' + r[0]['archqual'] if r[0]['archqual'] else ''} "
                 f"(= {r[0]['version'][1]})" for r in back.relations["installed-build-depends"]]
    if relations != depends or back.get_environment() != environment or any(
            back[field] != info[field] for field, _ in CHECKSUMS):
        fail(f"{arguments.out} does not read back as written")
    partial = arguments.out + ".tmp"
    with open(partial, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(partial, arguments.out)


if __name__ == "__main__":
    main()
