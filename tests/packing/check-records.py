#!/usr/bin/python3
"""Checks the link records that the packing wrote once (DIR/records/PLATFORM.json), which the
notices, the documents, the Debian packages, the sources archive and the .buildinfo are made from
and which their checks read, by code of its own, not components.py's:

  check-records.py --packing DIR

- each record lists exactly the files that the platform's linker map names outside its build
  folder (read here from the map), each under the package that dpkg-query -S says owns it, at the
  version and architecture dpkg has installed;
- each component's code is named by a source that dpkg says its package was built from (its own,
  or one of its Built-Using);
- each linked file's licence is what the package's copyright file gives it: in Debian's
  machine-readable format (read by python3-debian), the Files: paragraph of each of its source
  files, or, where none is named, every paragraph's licence together; in free text, the licence
  FREE_TEXT_LICENCES gives the source (taken on trust: a reading of glibc's and GCC's free-text
  copyright files by a person, which no program here can make again);
- each component's concluded licence is its files' together, and each of its licences one that
  licence-policy.json lets ship.
Which source file a member came from (its debug information, read by the platform's objdump) is
taken on trust from the record; packing.LINUX.relink and the bills of materials' check show the
same files.
"""

import argparse
import json
import os
import re
import subprocess
import sys

from debian.copyright import Copyright, NotMachineReadableError
from license_expression import get_spdx_licensing

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../cmake/packing"))
from components import FREE_TEXT_LICENCES  # noqa: E402  (data: a person's reading)
from table import Packing  # noqa: E402

SPDX = get_spdx_licensing()


def output(command):
    return subprocess.run(command, capture_output=True, text=True, timeout=300).stdout


def linked_files(map_path, build):
    """archive(member) or object, as the record names them, of every file the map names that is
    not the build's own."""
    found = []
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            member = re.fullmatch(r"([^ ]+)(\([^ ()]+\))", line)
            loaded = re.fullmatch(r"LOAD ([^ ]+\.(?:o|obj))", line)
            if not member and not loaded:
                continue
            path, inside = (member.group(1), member.group(2)) if member else (loaded.group(1), "")
            path = os.path.normpath(os.path.join(build, path))
            if os.path.realpath(path).startswith(os.path.realpath(build) + os.sep):
                continue
            if path + inside not in found:
                found.append(path + inside)
    return sorted(found)


def as_spdx(synopsis, policy):
    """A Debian licence synopsis as SPDX: names in the licence table by it, GNU ones by their
    rule (GPL-2+: GPL-2.0-or-later), others as they are or as LicenseRef-."""
    words = []
    for word in re.split(r"\s+(and|or|,)\s+", synopsis.strip()):
        if word in ("and", ",", "or"):
            words.append("OR" if word == "or" else "AND")
            continue
        named = [spdx for spdx, entry in policy.items() if entry["debian"].lower() == word.lower()]
        gnu = re.fullmatch(r"(L?GPL|AGPL|GFDL)-(\d)(\.\d)?(\+?)", word)
        if named:
            word = named[0]
        elif gnu:
            word = (f"{gnu.group(1)}-{gnu.group(2)}{gnu.group(3) or '.0'}-"
                    + ("or-later" if gnu.group(4) else "only"))
        elif not word.startswith("LicenseRef-"):
            parsed = SPDX.parse(word)
            if parsed is None or SPDX.unknown_license_keys(parsed):
                word = "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-",
                                              re.sub(r"\+$", "-or-later", word))
        words.append(word)
    return " ".join(words)


def together(expressions):
    expressions = sorted({e for e in expressions if e})
    return " AND ".join(f"({e})" for e in expressions)


def same(one, other):
    return SPDX.parse(one).simplify() == SPDX.parse(other).simplify() or \
        SPDX.is_equivalent(one, other)


def check(platform, policy):
    failures = []
    with open(platform.record, encoding="utf-8") as file:
        record = json.load(file)
    name = f"{platform.record}"
    listed = sorted(e["location"] for c in record["components"] for e in c["linked"])
    linked = linked_files(platform.map, platform.build)
    for missing in sorted(set(linked) - set(listed)):
        failures.append(f"{name}: {missing} is linked ({platform.map}), and the record lacks it")
    for extra in sorted(set(listed) - set(linked)):
        failures.append(f"{name}: lists {extra}, which {platform.map} does not name")
    allowed = {spdx for spdx, entry in policy.items() if entry["may-ship"]}
    for component in record["components"]:
        package = component["package"]
        qualified = f"{package}:{component['architecture']}"
        said = output(["dpkg-query", "-W", "-f=${Version} ${Architecture} ${source:Package} "
                       "${source:Version}\n${Built-Using}", qualified]).split("\n", 1)
        fields = said[0].split()
        if len(fields) != 4:
            failures.append(f"{name}: dpkg has no {qualified} installed")
            continue
        version, architecture, source, source_version = fields
        if (component["version"], component["architecture"]) != (version, architecture):
            failures.append(f"{name}: {package} {component['version']} "
                            f"({component['architecture']}), but dpkg has {version} "
                            f"({architecture})")
        built_from = {(source, source_version)} | set(re.findall(
            r"([^ ,]+) \(= ([^)]+)\)", said[1] if len(said) > 1 else ""))
        for code in component["code"]:
            if (code["source"], code["version"]) not in built_from:
                failures.append(f"{name}: {package}'s code named by {code['source']} "
                                f"{code['version']}, which dpkg says it was not built from "
                                f"({sorted(built_from)})")
        paths = sorted({re.sub(r"\([^()]+\)$", "", e["location"]) for e in component["linked"]})
        owners = output(["dpkg-query", "-S", *paths, *[os.path.realpath(p) for p in paths]])
        for path in paths:
            if not re.search(rf"(^|\n){re.escape(package)}(:[^ :]+)?(, [^:]+)?: "
                             rf"({re.escape(path)}|{re.escape(os.path.realpath(path))})\n",
                             owners):
                failures.append(f"{name}: {path} is not of {package} (dpkg-query -S: "
                                f"{owners.strip()})")
        copyright_file = f"/usr/share/doc/{package}/copyright"
        try:
            with open(copyright_file, encoding="utf-8") as file:
                machine = Copyright(file)
        except NotMachineReadableError:
            machine = None
        if machine is None:
            free = together(FREE_TEXT_LICENCES.get(c["source"]) for c in component["code"])
        else:
            declared = together(as_spdx(p.license.synopsis, policy)
                                for p in machine.all_files_paragraphs())
        for entry in component["linked"]:
            if machine is None:
                wanted = free
            elif entry.get("source-files"):
                wanted = together(as_spdx(machine.find_files_paragraph(f).license.synopsis,
                                          policy) for f in entry["source-files"])
            else:
                wanted = declared
            if not wanted or not same(entry["licence"], wanted):
                failures.append(f"{name}: {entry['location']} is under '{entry['licence']}' by "
                                f"the record, but {copyright_file} gives '{wanted}'")
        concluded = together(e["licence"] for e in component["linked"])
        if not same(component["concluded"], concluded):
            failures.append(f"{name}: {package}'s concluded licence '{component['concluded']}' "
                            f"is not its files' together, '{concluded}'")
        for symbol in SPDX.license_symbols(SPDX.parse(component["concluded"]), decompose=False):
            if str(symbol) not in allowed:
                failures.append(f"{name}: {package} is under {symbol}, which the licence table "
                                "does not let ship")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--packing", required=True)
    packing = Packing(parser.parse_args().packing)
    with open(packing.licence_policy, encoding="utf-8") as file:
        policy = {entry["spdx"]: entry for entry in json.load(file)["licences"]}
    failures = []
    for platform in packing.platforms:
        failures += check(platform, policy)
    if failures:
        sys.exit("The link records are not what the maps, dpkg and the copyright files say:\n  "
                 + "\n  ".join(failures))
    print("The link records of " + ", ".join(p.name for p in packing.platforms) + " are what the "
          "maps, dpkg and the copyright files say, every licence one that may ship")


if __name__ == "__main__":
    main()
