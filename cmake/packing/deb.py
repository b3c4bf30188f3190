#!/usr/bin/python3
"""A Debian package of one tested Linux program.

  deb.py --record RECORD --program FILE --program-sha256 HASH --manual PAGE --licence-file LICENSE
         --licences TABLE --version V --debian-version V-R --architecture ARCH --epoch SECONDS
         --changelog FILE --maintainer "NAME <ADDRESS>" --homepage URL --link-line FILE
         --sources NAME --work DIR [--repository OWNER/NAME] --out DEB

Holds /usr/bin/matrix-printer (the very bytes whose suite passed: HASH is checked on the way in
and again in the built package), the manual page gzipped, the copyright file in Debian's
machine-readable format (our licence and, from the link record, each component linked in with
its concluded licence and its own copyright file; each licence's text, or where Debian ships it,
by the licence table), changelog.Debian.gz of one entry, the version's section of the project's
CHANGELOG.md, LGPL-SOURCE-AND-RELINKING (where the exact source of the LGPL code linked in is,
and how to relink the program with a changed library, as the tarballs' notices say), and
lintian's overrides, each with its reason. The control file's Built-Using names the exact source
of every component linked statically (Debian policy 7.8), from the link record. The control file
(with Installed-Size) is dpkg-gencontrol's and md5sums dh_md5sums', from a debian/ folder of the
package's fields and changelog made beside the tree.
Reproducible: one time for every file and in every header, owner root, entries sorted.
"""

import argparse
import datetime
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess

from debian.changelog import Changelog
from debian.copyright import Copyright, FilesParagraph, License, LicenseParagraph
from debian.deb822 import Deb822

from changelog import ChangelogError, debian_changes, release_section
from components import (COMMON_LICENCES, IN_COPYRIGHT_FILE, debian_of_spdx, fail, lgpl_offer,
                        licences_in, read_licences)

PACKAGE = "matrix-printer"

# Tags of lintian's that are right for this program, each with why; no other is overridden.
OVERRIDES = {
    "statically-linked-binary [usr/bin/matrix-printer]":
        "linked statically on purpose: it is the program the suite tested, runs on any Debian or "
        "Ubuntu of the architecture, and its whole run is process start-up and one write",
    "initial-upload-closes-no-bugs":
        "not uploaded to Debian: it is released on GitHub, so there is no ITP bug to close",
}



def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def as_field_text(text):
    """TEXT as a deb822 field's value: each line after the first indented, an empty one " ."."""
    first, *rest = text.rstrip("\n").splitlines()
    return first + "".join("\n " + (line if line.strip() else ".") for line in rest)


def copyright_file(record, licence_file, licences, version, repository):
    with open(licence_file, encoding="utf-8") as file:
        licence_text = file.read()
    holders = re.search(r"^Copyright \(c\) (.+)$", licence_text, re.M)
    if not holders or not licence_text.startswith("MIT License"):
        fail(f"{licence_file} is not the MIT licence with a 'Copyright (c) ...' line")
    ours = holders.group(1)
    # Our licence's text is what follows its copyright line.
    own_text = licence_text[holders.end():].strip("\n")
    document = Copyright()
    header = document.header
    header.upstream_name = PACKAGE
    if repository:
        header.source = f"https://github.com/{repository}"
    header.comment = as_field_text(
        f"usr/bin/{PACKAGE} is linked statically: besides matrix-printer {version}'s own code "
        "it holds the code of the components below, as the linker's map of its build records, "
        "and the package's Built-Using names their exact Debian sources. Each is given with its "
        "licence as concluded from the files linked, and its own Debian copyright file follows "
        "whole in the Comment of that file's paragraph.")
    everything = ["MIT"]
    comment = ["The program holds the code of:"]
    for component in record["components"]:
        code = ", ".join(f"{c['source']} {c['version']}" for c in component["code"])
        comment.append(f" - {code}, from Debian's package {component['package']} "
                       f"{component['version']}: {component['concluded']}")
        everything.append(component["concluded"])
    for component in record["components"]:
        with open(component["copyright"], encoding="utf-8") as file:
            comment += ["", f"== {component['package']}: {component['copyright']} ==", "",
                        file.read()]
    names = []
    for expression in everything:
        for licence in licences_in(expression):
            if licence not in names:
                names.append(licence)
    binary = FilesParagraph.create(
        [f"usr/bin/{PACKAGE}"],
        as_field_text(f"{ours}\nand the holders that each component's copyright file names "
                      "(Comment)"),
        License(" and ".join(debian_of_spdx(n, licences) for n in names)))
    binary.comment = as_field_text("\n".join(comment))
    document.add_files_paragraph(FilesParagraph.create(["*"], ours,
                                                       License(debian_of_spdx("MIT", licences))))
    document.add_files_paragraph(binary)
    for licence in names:
        where = licences[licence]["text"]
        if where != IN_COPYRIGHT_FILE and os.path.samefile(where, licence_file):
            text = own_text
        elif where.startswith(COMMON_LICENCES):
            text = f"On Debian systems, the complete text of the licence is in {where}."
            if " WITH " in licence:
                text += " The exception's text is in the copyright file of the component under it."
        elif where == IN_COPYRIGHT_FILE:
            text = ("Its text, with the notices it asks to keep, is in the copyright file of the "
                    "component under it, in the Comment of usr/bin/matrix-printer's paragraph.")
        else:
            with open(where, encoding="utf-8") as file:
                text = file.read().strip("\n")
        document.add_license_paragraph(LicenseParagraph.create(
            License(debian_of_spdx(licence, licences), text)))
    text = document.dump()
    # Read back with the same parser, as lintian and a licence review will read it.
    Copyright(text.splitlines())
    return text


def changelog_text(changelog, version, snapshot, debian_version, maintainer, epoch):
    """One entry for VERSION, its section of CHANGELOG (SNAPSHOT, (commit, release), for a
    snapshot), dated with the packing's one time."""
    try:
        changes = debian_changes(release_section(changelog, version, *snapshot), changelog)
    except ChangelogError as error:
        fail(str(error))
    log = Changelog()
    when = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    log.new_block(package=PACKAGE, version=debian_version, distributions="stable",
                  urgency="medium", author=maintainer,
                  date=when.strftime("%a, %d %b %Y %H:%M:%S +0000"), changes=changes)
    return str(log)


def gzipped(path, data):
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9,
                                               filename="", mtime=0) as file:
        file.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--record", "--program", "--program-sha256", "--manual", "--licence-file",
                   "--version", "--debian-version", "--architecture", "--epoch",
                   "--changelog", "--maintainer", "--homepage", "--licences", "--link-line",
                   "--sources", "--work", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--repository", default="")
    # A snapshot's commit, and the release it comes after.
    parser.add_argument("--snapshot-of", default="")
    parser.add_argument("--after", default="")
    arguments = parser.parse_args()
    epoch = int(arguments.epoch)
    with open(arguments.record, encoding="utf-8") as file:
        record = json.load(file)
    if sha256(arguments.program) != arguments.program_sha256:
        fail(f"{arguments.program} is not the program whose suite passed "
             f"(SHA-256 {arguments.program_sha256}): nothing was packed")

    root = os.path.join(arguments.work, "root")
    shutil.rmtree(arguments.work, ignore_errors=True)
    doc = os.path.join(root, "usr/share/doc", PACKAGE)
    for folder in ("DEBIAN", "usr/bin", "usr/share/man/man1", "usr/share/lintian/overrides", doc):
        os.makedirs(os.path.join(root, folder))
    program = os.path.join(root, "usr/bin", PACKAGE)
    shutil.copyfile(arguments.program, program)
    os.chmod(program, 0o755)
    with open(arguments.manual, "rb") as file:
        gzipped(os.path.join(root, "usr/share/man/man1", f"{PACKAGE}.1.gz"), file.read())
    with open(os.path.join(doc, "copyright"), "w", encoding="utf-8") as file:
        file.write(copyright_file(record, arguments.licence_file,
                                  read_licences(arguments.licences), arguments.version,
                                  arguments.repository))
    offer = lgpl_offer(record, arguments.version, arguments.repository, arguments.sources,
                       arguments.link_line, beside="its Debian packages")
    if offer:
        with open(os.path.join(doc, "LGPL-SOURCE-AND-RELINKING"), "w", encoding="utf-8") as file:
            file.write(offer.lstrip("\n"))
    version = arguments.debian_version
    changelog = changelog_text(arguments.changelog, arguments.version,
                               (arguments.snapshot_of, arguments.after), version,
                               arguments.maintainer, epoch)
    gzipped(os.path.join(doc, "changelog.Debian.gz"), changelog.encode())
    with open(os.path.join(root, "usr/share/lintian/overrides", PACKAGE), "w",
              encoding="utf-8") as file:
        for tag, reason in OVERRIDES.items():
            file.write(f"# {reason}\n{PACKAGE}: {tag}\n")

    built_using = sorted({f"{c['source']} (= {c['version']})"
                          for component in record["components"] for c in component["code"]})
    debian = os.path.join(arguments.work, "debian")
    os.makedirs(debian)
    source = Deb822()
    source["Source"] = PACKAGE
    source["Section"] = "utils"
    source["Priority"] = "optional"
    source["Maintainer"] = arguments.maintainer
    source["Homepage"] = arguments.homepage
    binary = Deb822()
    binary["Package"] = PACKAGE
    binary["Architecture"] = "any"
    binary["Built-Using"] = ", ".join(built_using)
    binary["Description"] = ("print a fixed 3x3 matrix of integers\n"
                             " matrix-printer writes a fixed matrix of three rows of three "
                             "integers to\n standard output, one row per line, and exits. It "
                             "reads nothing: no\n arguments, input, environment or files.")
    with open(os.path.join(debian, "control"), "w", encoding="utf-8") as file:
        file.write(source.dump() + "\n" + binary.dump())
    with open(os.path.join(debian, "changelog"), "w", encoding="utf-8") as file:
        file.write(changelog)
    # The control file, with the tree's Installed-Size, and md5sums, by Debian's tools; run with
    # PATH alone, so that no DEB_* variable of whoever packs changes them.
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": arguments.work,
                   "DH_COMPAT": "13"}
    for command, what, package in (
            (["dpkg-gencontrol", f"-p{PACKAGE}", f"-P{root}",
              f"-DArchitecture={arguments.architecture}",
              f"-f{os.path.join(debian, 'files')}"], "control file", "dpkg-dev"),
            (["dh_md5sums", f"-p{PACKAGE}", f"-P{root}"], "md5sums", "debhelper")):
        if not shutil.which(command[0]):
            fail(f"{command[0]} writes the Debian package's {what}: install it (Debian package "
                 f"{package})")
        done = subprocess.run(command, cwd=arguments.work, capture_output=True, text=True,
                              timeout=600, env=environment)
        if done.returncode:
            fail(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    # dpkg-deb takes each member's mode and time from the tree: fixed modes whatever the umask,
    # and the packing's one time.
    for folder, folders, names in os.walk(root):
        os.chmod(folder, 0o755)
        for name in names:
            path = os.path.join(folder, name)
            if path != program:
                os.chmod(path, 0o644)
        for name in folders + names + [""]:
            os.utime(os.path.join(folder, name), (epoch, epoch))
    partial = arguments.out + ".tmp"
    # dpkg-deb would take its compressor's level and threads from DPKG_DEB_*, which change the
    # bytes without a word in the .buildinfo.
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("DPKG_DEB_")}
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, partial],
                   check=True, timeout=600, stdout=subprocess.DEVNULL,
                   env=dict(environment, SOURCE_DATE_EPOCH=str(epoch)))
    # The program in the package, as dpkg will install it, is the one that passed.
    packed = subprocess.run(["dpkg-deb", "--fsys-tarfile", partial], capture_output=True,
                            check=True, timeout=600).stdout
    inside = subprocess.run(["tar", "-xOf", "-", f"./usr/bin/{PACKAGE}"], input=packed,
                            capture_output=True, check=True, timeout=600).stdout
    if hashlib.sha256(inside).hexdigest() != arguments.program_sha256:
        os.remove(partial)
        fail(f"the program in {arguments.out} is not the one whose suite passed "
             f"(SHA-256 {arguments.program_sha256}): nothing was packed")
    os.replace(partial, arguments.out)
    shutil.rmtree(arguments.work)


if __name__ == "__main__":
    main()
