#!/usr/bin/python3
"""The platforms we ship (cmake/platforms.json), every name the packing derives from them, and
what the packing folder's own build says: its CMakeCache.txt gives the sources, the version and
the homepage of project(), each platform's folder (PACKING/PRESET) its objdump.

  table.py debs PACKING
      Each Debian package the packing makes, a line each: its architecture and its path.

Imported by pack.py, the checks and scripts/summary.py; run by scripts/check-minimal-root.
"""

import json
import os
import re
import subprocess
import sys

PROGRAM = "matrix-printer"


def read_cache(folder):
    """NAME: value of a build folder's CMakeCache.txt; stops, naming it, when there is none."""
    path = os.path.join(folder, "CMakeCache.txt")
    if not os.path.exists(path):
        sys.exit(f"no {path}: configure that folder first (cmake --preset packing, which "
                 "configures each platform's folder when it builds)")
    values = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            found = re.match(r"^([A-Za-z0-9_.+-]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if found:
                values[found.group(1)] = found.group(2)
    return values


class Platform:
    """One row of the table, with its names and its build folder's files."""

    def __init__(self, row, packing):
        self.name = row["name"]
        self.preset = row["preset"]
        self.kind = row["kind"]
        if self.kind not in ("tar.gz", "zip"):
            sys.exit(f"{packing.table_path}: {self.name}'s kind is '{self.kind}', not tar.gz or zip")
        self.debian_architecture = row.get("debian-architecture")
        self.build = os.path.join(packing.folder, self.preset)
        self.map = os.path.join(self.build, f"{PROGRAM}.map")
        self.link = os.path.join(self.build, "CMakeFiles", f"{PROGRAM}.dir", "link.txt")
        # The page that the platform's build made, which its archive carries.
        self.manual = os.path.join(self.build, f"{PROGRAM}.1")
        base = f"{PROGRAM}-{packing.version}-{self.name}"
        self.archive = f"{base}.{self.kind}"
        self.bom = f"{base}.cdx.json"
        self.record = os.path.join(packing.records, f"{self.name}.json")
        zipped = self.kind == "zip"
        # A zip is flat, as Windows' "Extract all" makes the folder, its texts with CR LF, and the
        # manual page as text, since Windows has no man.
        self.top = "" if zipped else base
        self.newline = "CRLF" if zipped else "LF"
        self.notices = "THIRD-PARTY-NOTICES.txt" if zipped else \
            f"share/doc/{PROGRAM}/THIRD-PARTY-NOTICES"
        self.readme = "README.txt" if zipped else None
        self.deb = (f"{PROGRAM}_{packing.debian_version}_{self.debian_architecture}.deb"
                    if self.debian_architecture else None)

    def in_archive(self, path):
        """PATH inside the archive, under its top folder where it has one."""
        return f"{self.top}/{path}" if self.top else path

    def objdump(self):
        """The objdump of the platform's own toolchain, which reads its members' debug
        information, by its folder's cache."""
        tool = read_cache(self.build).get("CMAKE_OBJDUMP")
        if not tool:
            sys.exit(f"{self.build} names no CMAKE_OBJDUMP, which reads what its program links")
        return tool


class Packing:
    """The packing folder FOLDER and the table of the sources its build was configured from (or
    TABLE, a stand-in's)."""

    def __init__(self, folder, table=None):
        self.folder = os.path.abspath(folder)
        cache = read_cache(self.folder)
        self.source = cache["CMAKE_HOME_DIRECTORY"]
        self.project_version = cache["CMAKE_PROJECT_VERSION"]
        # The version the release files go by (cmake/ReleaseVersion.cmake), and the commit when
        # they are a snapshot after the release of project()'s version.
        self.version = cache.get("MATRIX_PRINTER_RELEASE_VERSION")
        if not self.version:
            sys.exit(f"{self.folder} was configured before the release version was recorded: "
                     "configure it again (cmake --preset packing)")
        self.snapshot_of = cache.get("MATRIX_PRINTER_SNAPSHOT_OF", "")
        self.homepage = cache.get("CMAKE_PROJECT_HOMEPAGE_URL", "")
        self.table_path = table or os.path.join(self.source, "cmake", "platforms.json")
        with open(self.table_path, encoding="utf-8") as file:
            table = json.load(file)
        self.maintainer = table["maintainer"]
        self.debian_version = f"{self.version}-{table['debian-revision']}"
        # A stand-in's archive to look for newer versions in, instead of this machine's apt's.
        self.apt_sources = table.get("apt-sources")
        self.records = os.path.join(self.folder, "records")
        self.platforms = [Platform(row, self) for row in table["platforms"]]
        self.changelog = os.path.join(self.source, "CHANGELOG.md")
        self.licence_policy = os.path.join(self.source, "cmake", "packing", "licence-policy.json")
        self.package_lists = [os.path.join(self.source, "scripts", "packages", name)
                              for name in ("program", "maintainer")]
        self.sources_cache = os.path.join(self.folder, "sources-cache")
        self.sources_archive = f"{PROGRAM}-{self.version}-lgpl-sources.tar"
        # What built them, by Debian's name of a .buildinfo: of this host's architecture, where
        # everything is built; none where no Debian package is made (a stand-in platform).
        self.buildinfo = None
        if any(p.deb for p in self.platforms):
            host = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True, check=True, timeout=60).stdout.strip()
            self.buildinfo = f"{PROGRAM}_{self.debian_version}_{host}.buildinfo"
        files = [self.sources_archive] + ([self.buildinfo] if self.buildinfo else [])
        for platform in self.platforms:
            files += [platform.archive, platform.bom] + ([platform.deb] if platform.deb else [])
        self.release_files = sorted(files)

    def platform(self, name):
        for platform in self.platforms:
            if platform.name == name:
                return platform
        sys.exit(f"{self.table_path} has no platform {name}")


def required(words, table_path):
    """The check names of a line of tests/required-checks.txt, each {platform},
    {tarball-platform}, {zip-platform}, {deb-platform} or {debian-architecture} in a word
    expanded over the rows of the table at TABLE_PATH that it names."""
    with open(table_path, encoding="utf-8") as file:
        rows = json.load(file)["platforms"]
    values = {
        "platform": [r["name"] for r in rows],
        "tarball-platform": [r["name"] for r in rows if r["kind"] == "tar.gz"],
        "zip-platform": [r["name"] for r in rows if r["kind"] == "zip"],
        "deb-platform": [r["name"] for r in rows if r.get("debian-architecture")],
        "debian-architecture": [r["debian-architecture"] for r in rows
                                if r.get("debian-architecture")],
    }
    expanded = []
    for word in words:
        found = re.search(r"\{([a-z-]+)\}", word)
        if not found:
            expanded.append(word)
        elif found.group(1) not in values:
            sys.exit(f"'{word}': no such field as {{{found.group(1)}}} to expand from "
                     f"{table_path}; one of " + ", ".join(f"{{{k}}}" for k in values))
        else:
            expanded += [word.replace(found.group(0), value) for value in values[found.group(1)]]
    return expanded


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "debs":
        sys.exit("usage: table.py debs PACKING")
    packing = Packing(sys.argv[2])
    for platform in packing.platforms:
        if platform.deb:
            print(platform.debian_architecture, os.path.join(packing.folder, platform.deb))


if __name__ == "__main__":
    main()
