#!/usr/bin/python3
"""Checks one Debian package as Debian's tools and a packager would.

  check-deb.py --packing DIR --platform NAME

The platform's Debian package and its archive in the packing folder DIR, and the project's facts,
as table.py reads the table and DIR's build. Takes on trust the link record that the packing wrote
(DIR/records/NAME.json): packing.records holds it to the linker map, dpkg and the copyright files.

- lintian, with every tag shown, reports no error and no warning, and no override that goes
  unused; each override in the package says why on the comment line before it;
- the package holds exactly the program, its manual page, copyright, changelog.Debian.gz,
  lintian's overrides and, when the program links code under the LGPL, the offer of its source
  and how to relink, and its program is byte for byte the one in the archive;
- its Built-Using names exactly the source and version of every component that the record says
  was linked;
- its copyright file is in Debian's machine-readable format and carries each component's
  copyright file; each of its licences is in the licence table, and its paragraph holds the text
  that the table names (the part after the copyright lines), none beginning with a blank line,
  or for a text that Debian ships, its path;
- its md5sums lists every file it holds, once, with the file's MD5;
- its Maintainer and Homepage are the project's, and its changelog is one entry, of the package's
  version, signed by that maintainer, whose changes are VERSION's section of the project's
  changelog as the packing's reader renders it;
- the offer names, for each LGPL source linked, the release's sources archive and its exact
  version on snapshot.debian.org, and gives the build's own link line (LINK, its link.txt) whole,
  then that line with the library's start files and archives taken from the folder given first
  (-B<folder>/ -L<folder> after the compiler driver), whatever the line holds after -o.

  check-deb.py offer --text FILE --record RECORD --sources NAME --link-line LINK
      The offer's part alone, of a text that carries it (an archive's notices).
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile

from debian.changelog import Changelog
from debian.copyright import Copyright
from debian.deb822 import Deb822, PkgRelation

from license_expression import get_spdx_licensing

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../cmake/packing"))
# pylint: disable=wrong-import-position
from changelog import debian_changes, release_section  # noqa: E402
from components import COMMON_LICENCES, IN_COPYRIGHT_FILE, read_licences  # noqa: E402
from table import Packing  # noqa: E402

SPDX = get_spdx_licensing()


def is_lgpl(component):
    """Whether a component's concluded licence holds an LGPL, by SPDX's parser here."""
    return any(str(symbol).startswith("LGPL") for symbol in
               SPDX.license_symbols(SPDX.parse(component["concluded"]), decompose=False))

EXPECTED = [
    "usr/bin/matrix-printer",
    "usr/share/doc/matrix-printer/changelog.Debian.gz",
    "usr/share/doc/matrix-printer/copyright",
    "usr/share/lintian/overrides/matrix-printer",
    "usr/share/man/man1/matrix-printer.1.gz",
]
OFFER = "usr/share/doc/matrix-printer/LGPL-SOURCE-AND-RELINKING"


def offer_failures(offer, name, lgpl, sources, link_file):
    """What the offer of the LGPL components LGPL, in the text OFFER (called NAME), lacks: their
    sources, and the link line of LINK_FILE as the build runs it and as it relinks with the
    library's files from one folder."""
    failures = []
    for component in lgpl:
        for code in component["code"]:
            where = f"https://snapshot.debian.org/package/{code['source']}/{code['version']}/"
            for needed in (where, sources):
                if needed not in offer:
                    failures.append(f"{name} does not offer the source of {code['source']} "
                                    f"{code['version']}, linked under the LGPL: no {needed}")
    if not lgpl:
        return failures
    with open(link_file, encoding="utf-8") as file:
        lines = [line.strip() for line in file.read().splitlines() if line.strip()]
    if not lines:
        return failures + [f"{link_file}, the link line that {name} must give, is empty"]
    driver, _, rest = lines[0].partition(" ")
    relinked = [f"{driver} -B<folder>/ -L<folder> {rest}"] + lines[1:]
    for block, what in ((lines, "the build's link line"),
                        (relinked, "how to relink with the library's files from one folder "
                                   "(-B<folder>/ -L<folder>)")):
        indented = "".join(f"    {line}\n" for line in block)
        if f"\n{indented}" not in offer:
            failures.append(f"{name} does not say {what}: no line\n{indented.rstrip()}\n"
                            f"(from {link_file})")
    return failures


def offer_command(argv):
    parser = argparse.ArgumentParser(description="The LGPL offer in a text")
    for option in ("--text", "--record", "--sources", "--link-line"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args(argv)
    with open(arguments.record, encoding="utf-8") as file:
        lgpl = [c for c in json.load(file)["components"] if is_lgpl(c)]
    if not lgpl:
        sys.exit(f"{arguments.record} links nothing under the LGPL, so there is no offer to check")
    with open(arguments.text, encoding="utf-8") as file:
        failures = offer_failures(file.read(), arguments.text, lgpl, arguments.sources,
                                  arguments.link_line)
    if failures:
        sys.exit("\n".join(failures))
    print(f"{arguments.text}: offers the sources and the link line of {arguments.link_line}, "
          "whole and with -B<folder>/ -L<folder>")


def main():
    if sys.argv[1:2] == ["offer"]:
        offer_command(sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--packing", required=True)
    parser.add_argument("--platform", required=True)
    given = parser.parse_args()
    packing = Packing(given.packing)
    platform = packing.platform(given.platform)
    arguments = argparse.Namespace(
        deb=os.path.join(packing.folder, platform.deb),
        archive=os.path.join(packing.folder, platform.archive),
        program_in_archive=platform.in_archive("bin/matrix-printer"), record=platform.record,
        sources=packing.sources_archive, link_line=platform.link, changelog=packing.changelog,
        version=packing.version, snapshot_of=packing.snapshot_of, after=packing.project_version,
        maintainer=packing.maintainer, homepage=packing.homepage,
        licences=packing.licence_policy)
    failures = []

    said = subprocess.run(["lintian", "--pedantic", "--display-info", "--show-overrides",
                           arguments.deb], capture_output=True, text=True, timeout=600)
    print(f"lintian {arguments.deb}:\n{said.stdout}{said.stderr}", end="")
    for line in said.stdout.splitlines():
        if re.match(r"^[EW]: ", line) or re.search(r": (unused|mismatched)-override ", line):
            failures.append(f"lintian: {line}")
    if said.returncode not in (0, 2) and not failures:
        failures.append(f"lintian exited {said.returncode}: {said.stderr.strip()}")

    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", arguments.deb], capture_output=True,
                          check=True, timeout=600).stdout
    with open(arguments.record, encoding="utf-8") as file:
        record = json.load(file)
    with tarfile.open(fileobj=io.BytesIO(data)) as tree:
        files = {m.name.removeprefix("./"): m for m in tree.getmembers() if not m.isdir()}
        contents = {name: tree.extractfile(member).read() for name, member in files.items()}
    lgpl = [c for c in record["components"] if is_lgpl(c)]
    expected = sorted(EXPECTED + ([OFFER] if lgpl else []))
    if sorted(files) != expected:
        failures.append(f"the package holds {sorted(files)}, not exactly {expected}")
    failures += offer_failures(contents.get(OFFER, b"").decode(), OFFER, lgpl,
                               arguments.sources, arguments.link_line)
    overrides = contents.get("usr/share/lintian/overrides/matrix-printer", b"").decode()
    reason = False
    for line in overrides.splitlines():
        if line.startswith("#"):
            reason = bool(line.strip("# "))
        elif line.strip():
            if not reason:
                failures.append(f"the lintian override '{line}' does not say why, on a comment "
                                "line before it")
            reason = False

    # md5sums, as dpkg --verify reads it: every file of the package once, with its hash.
    control_tar = subprocess.run(["dpkg-deb", "--ctrl-tarfile", arguments.deb],
                                 capture_output=True, check=True, timeout=600).stdout
    with tarfile.open(fileobj=io.BytesIO(control_tar)) as tree:
        member = next((m for m in tree.getmembers() if m.name.removeprefix("./") == "md5sums"),
                      None)
        sums = tree.extractfile(member).read().decode() if member else ""
    listed = {}
    for line in sums.splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    actual = {name: hashlib.md5(data).hexdigest() for name, data in contents.items()}
    if listed != actual:
        failures.append(f"its md5sums gives {listed}, but its files are {actual}")

    with tarfile.open(arguments.archive) as archive:
        in_archive = archive.extractfile(arguments.program_in_archive).read()
    packed = contents.get("usr/bin/matrix-printer", b"")
    if hashlib.sha256(packed).digest() != hashlib.sha256(in_archive).digest():
        failures.append(f"its program (SHA-256 {hashlib.sha256(packed).hexdigest()}) is not the "
                        f"one in {arguments.archive} ({hashlib.sha256(in_archive).hexdigest()})")

    control = Deb822(subprocess.run(["dpkg-deb", "--field", arguments.deb], capture_output=True,
                                    text=True, check=True, timeout=60).stdout)
    named = {(r["name"], r["version"][1])
             for alternatives in PkgRelation.parse_relations(control.get("Built-Using", ""))
             for r in alternatives}
    linked = {(c["source"], c["version"]) for component in record["components"]
              for c in component["code"]}
    for source, version in sorted(linked - named):
        failures.append(f"Built-Using lacks {source} (= {version}), whose code the program links "
                        f"({record['map']})")
    for source, version in sorted(named - linked):
        failures.append(f"Built-Using names {source} (= {version}), which the program does not "
                        f"link ({record['map']})")

    text = contents.get("usr/share/doc/matrix-printer/copyright", b"").decode()
    try:
        licence_paragraphs = list(Copyright(text.splitlines()).all_license_paragraphs())
    except Exception as error:  # pylint: disable=broad-except
        failures.append(f"the copyright file is not in Debian's machine-readable format: {error}")
        licence_paragraphs = []
    table = {entry["debian"]: entry for entry in read_licences(arguments.licences).values()}
    for paragraph in licence_paragraphs:
        name, given = paragraph.license.synopsis, paragraph.license.text
        where = table.get(name, {}).get("text")
        if where is None:
            failures.append(f"the copyright file's licence {name} is not in {arguments.licences}")
        elif not given.strip() or not given.splitlines()[0].strip():
            failures.append(f"the copyright file's {name} paragraph begins with a blank line")
        elif where.startswith(COMMON_LICENCES):
            if where not in given:
                failures.append(f"the copyright file's {name} paragraph does not name {where}")
        elif where != IN_COPYRIGHT_FILE:
            with open(where, encoding="utf-8") as file:
                wanted = re.split(r"(?m)^Copyright .*$", file.read())[-1]
            if given.split() != wanted.split():
                failures.append(f"the copyright file's {name} paragraph is not the text of {where}:"
                                f"\n{given}")
    for component in record["components"]:
        if f"== {component['package']}: {component['copyright']} ==" not in text:
            failures.append(f"the copyright file does not carry {component['copyright']}")
    for field, wanted in (("Maintainer", arguments.maintainer), ("Homepage", arguments.homepage)):
        if control.get(field) != wanted:
            failures.append(f"its {field} is '{control.get(field)}', not the project's '{wanted}'")
    changelog = Changelog(gzip.decompress(
        contents.get("usr/share/doc/matrix-printer/changelog.Debian.gz", b"")))
    if str(changelog.version) != control["Version"]:
        failures.append(f"the changelog's first entry is {changelog.version}, the package "
                        f"{control['Version']}")
    if len(changelog) != 1 or changelog[0].author != arguments.maintainer:
        failures.append(f"the changelog has {len(changelog)} entries, the first signed by "
                        f"'{changelog.author}', not one signed by '{arguments.maintainer}'")
    section = debian_changes(release_section(arguments.changelog, arguments.version,
                                             arguments.snapshot_of, arguments.after),
                             arguments.changelog)
    if changelog[0].changes() != section:
        failures.append(f"the changelog's entry is not the section for {arguments.version} of "
                        f"{arguments.changelog}:\n" + "\n".join(changelog[0].changes()))

    if failures:
        sys.exit(f"{arguments.deb}:\n  " + "\n  ".join(failures))
    print(f"{arguments.deb}: lintian clean, {len(files)} files, its program the archive's, "
          f"Built-Using {control['Built-Using']}")


if __name__ == "__main__":
    main()
