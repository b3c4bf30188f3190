"""What the archives and Debian packages say of the other people's code in each program: the
third-party notices, and the LGPL's offer of the library's source and of how to relink."""

import os
import re
import textwrap

from .licences import is_lgpl

def release_address(repository, version):
    return f"https://github.com/{repository}/releases/tag/v{version}" if repository else None


def lgpl_files(component):
    """The files a component under the LGPL gave the program: each object, each archive whole."""
    return sorted({re.sub(r"\([^()]+\)$", "", e["location"]) for e in component["linked"]})


def relinking(version, link_line, lgpl):
    """How to relink with a changed library: every file of it, start files included, from one
    folder that the compiler driver searches first (-B for the start files, -L for archives)."""
    first, _, rest = link_line.partition(" ")
    relink = f"{first} -B<folder>/ -L<folder> {rest}"
    files = "".join(f"    {path}\n" for component in lgpl for path in lgpl_files(component))
    return f"""
To relink: take matrix-printer's sources at its tag v{version}, build them as
its README says (the preset that makes this program), which compiles
src/main.cpp and links the program in the build folder with:

    {link_line}

Put these files of the library, changed as you wish, in one folder:

{files}
and run the link again in the build folder, with that folder first:

    {relink}

-B makes the compiler driver take the start files (crt1.o, crti.o, crtn.o)
from that folder and -L the libraries: without -B they would still come from
the system. With the files unchanged, this gives the program's very bytes.
"""


def lgpl_offer(record, version, repository, sources, link_file, beside="this archive"):
    """Where the exact source of each component under the LGPL is, and how to relink the program
    with a changed one (by the link line in LINK_FILE, the build's link.txt), as the LGPL asks of
    a static link; empty when none is. BESIDE is what the text goes with, which the release
    publishes the sources beside."""
    lgpl = [c for c in record["components"] if is_lgpl(c)]
    if not lgpl:
        return ""
    with open(link_file, encoding="utf-8") as file:
        link_line = "\n    ".join(file.read().strip().splitlines())
    address = release_address(repository, version)
    where = address or f"the page that published {beside}"
    text = ["\nSource code and relinking (GNU Lesser General Public License)\n\n", textwrap.fill(
        "The LGPL lets you have the complete corresponding source of a library under it, and "
        f"change the library and relink the program with it. The release of matrix-printer "
        f"{version} ({where}) publishes, beside {beside}, {sources}, which holds the exact "
        "Debian source packages below. For each package linked under the LGPL:", 79,
        break_on_hyphens=False) + "\n"]
    for component in lgpl:
        for code in component["code"]:
            text.append(f"""
* {component['package']}: its exact source is Debian's source package
  {code['source']}, version {code['version']}. Should the release be gone,
  snapshot.debian.org keeps every version Debian has published:
  https://snapshot.debian.org/package/{code['source']}/{code['version']}/
  Debian's own archive keeps a source only while a package there is built from
  it or names it in Built-Using; while it does,
  `apt-get source {code['source']}={code['version']}` fetches it.
""")
    text.append(relinking(version, link_line, lgpl))
    return "".join(text)


def notices(record, platform, version, program, bom, link_file, sources, repository):
    """The third-party notices that go into PLATFORM's archive beside PROGRAM (its path there),
    from its link RECORD: each component linked, what of it, under which licence, the LGPL's
    offer, and each copyright file and licence text whole; with PLATFORM's line ends."""
    text = [f"""Third-party notices for matrix-printer {version} ({platform.name})

The program, {program}, is linked statically: it also holds
code of the Debian packages below, those that own the files which the
linker's map of this very build names. Each is given with the source that its
code was built from, its licence as concluded from the files linked (an SPDX
expression), the licence Debian declares for its whole source package, and
what was linked. Their copyright files, and the licence texts those refer to,
follow whole; they give the text of each licence named LicenseRef-... too.
The same is listed, as a CycloneDX bill of materials, in {bom},
published beside this archive.
"""]
    for component in record["components"]:
        code = ", ".join(f"{c['source']} {c['version']}" for c in component["code"])
        text.append(f"\n* {component['package']} {component['version']} "
                    f"({component['architecture']})\n"
                    f"  Built from: {code} (Debian source packages)\n"
                    f"  Licence: {component['concluded']}\n"
                    f"  Declared by Debian: {component['declared']}\n"
                    f"  Concluded from: {component['basis']}\n  Linked:\n")
        # A member whose source file is known, with it; the others of an archive counted.
        counted = {}
        for entry in component["linked"]:
            files = entry.get("source-files")
            archive = re.fullmatch(r"(.+)\(([^()]+)\)", entry["location"])
            if files:
                text.append(f"    {entry['location']}\n      from {', '.join(files)}: "
                            f"{entry['licence']}\n")
            elif archive:
                counted[archive.group(1)] = counted.get(archive.group(1), 0) + 1
            else:
                text.append(f"    {entry['location']}\n")
        for archive, count in sorted(counted.items()):
            text.append(f"    {archive}: {count} member{'s' if count > 1 else ''}\n")
    text.append(lgpl_offer(record, version, repository, sources, link_file))
    # Each copyright file whole, then the common licence texts they refer to, each once.
    common = set()
    for component in record["components"]:
        with open(component["copyright"], encoding="utf-8") as file:
            copyright_text = file.read()
        text.append(f"\n\n== {component['package']}: {component['copyright']} ==\n\n"
                    + copyright_text)
        for licence in re.findall(r"/usr/share/common-licenses/[A-Za-z0-9._+-]*[A-Za-z0-9+]",
                                  copyright_text):
            if os.path.exists(licence):
                common.add(os.path.realpath(licence))
    for licence in sorted(common):
        with open(licence, encoding="utf-8") as file:
            text.append(f"\n\n== {licence} ==\n\n" + file.read())
    return "".join(text).replace("\n", platform.newline)
