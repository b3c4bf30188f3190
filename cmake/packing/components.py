#!/usr/bin/python3
"""What a program is made of, read from its own link, and what the archive says of it.

  components.py record --map MAP --build DIR --objdump TOOL --policy FILE --out RECORD
                       [--sources-cache DIR]
      Every object and archive member in the linker's map that is not the program's own, the
      Debian package that owns its file, the source that code was built from, and the licence of
      that very code; stops, naming the file, when one is under a licence the policy does not
      allow, or when nothing can tell what it is. Files without debug information are told by
      the package's exact Debian source, fetched into DIR (sources.py's cache), when the licence
      Debian declares for the whole package would not let them ship.
  components.py notices --record RECORD --platform P --version V --program PATH --bom NAME
                        --link-line FILE --sources NAME [--newline LF|CRLF]
                        [--repository OWNER/NAME] --out FILE
      The third-party notices that go into the archive.
  components.py bom --record RECORD --version V --program PATH --program-sha256 H
                    --archive NAME --archive-sha256 H --notices PATH --epoch SECONDS
                    --licence SPDX [--repository OWNER/NAME] --out FILE
      The CycloneDX 1.6 document published beside the archive.

Debian's records are read by python3-debian (deb822, the machine-readable copyright format with
its last-match rule) and licences by python3-license-expression, not by patterns of our own.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import uuid

from debian.copyright import Copyright, NotMachineReadableError
from debian.deb822 import Deb822, PkgRelation
from license_expression import get_spdx_licensing

SPDX = get_spdx_licensing()

# The copyright files of glibc and GCC are free text, not Debian's machine-readable format: the
# licences they state for what a static link takes, by the source package that code is built from.
# A fact of those packages' copyright files, not of the licences: each licence named here is in
# the licence table (licence-policy.json) like any other.
FREE_TEXT_LICENCES = {
    # The C library: LGPL, with the BSD (4.4BSD, Sun RPC) and ISC (resolver) parts it names.
    "glibc": "LGPL-2.1-or-later AND BSD-3-Clause AND ISC",
    # libgcc, libgcc_eh and the crt*.o start-up files: the GCC runtime library exception.
    "gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-14": "GPL-3.0-or-later WITH GCC-exception-3.1",
}

# Debian's cross and MinGW packages are built from other source packages, which they name in
# Built-Using, together with the tools that built them (binutils, the kernel's headers, the
# compiler). Of those, the ones whose code is in the package's libraries, by the package's source;
# a tuple where it is whichever of those Built-Using names (Debian 12's GCC or Debian 13's).
CODE_BUILT_FROM = {
    "cross-toolchain-base": ["glibc"],
    "gcc-12-cross": ["gcc-12"],
    "gcc-14-cross": ["gcc-14"],
    "gcc-mingw-w64": [("gcc-12", "gcc-14")],
}

# Objects that a source's build links together from others (ld -r), which no file of the source
# is named after: the Makefile and the target of the rule that makes each, and the objects that
# rule takes. The rule is read in the source each time; where it no longer takes exactly those
# objects, nothing is told.
LINKED_TOGETHER = {
    "glibc": {
        "crt1.o": ("csu/Makefile", "$(objpfx)$(start-installed-name)",
                   ["start.o", "abi-note.o", "init.o", "static-reloc.o"]),
        "rcrt1.o": ("csu/Makefile", "$(objpfx)r$(start-installed-name)",
                    ["start.o", "abi-note.o", "init.o"]),
        "Scrt1.o": ("csu/Makefile", "$(objpfx)S$(start-installed-name)",
                    ["start.os", "abi-note.o", "init.o"]),
    },
}

# Objects that a source's build assembles from one template, each by the line that names it in a
# list: glibc's system call wrappers, each from syscall-template.S by its line (its first field
# the object's name) in a syscalls.list.
MADE_FROM_LISTS = {"glibc": ("syscalls.list", "syscall-template.S")}

# What an object is compiled from, by its name in the source tree: foo.o from foo.c, foo.S, foo.y
# (a grammar made into C), ...
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".S", ".s", ".asm", ".y")

# Where a licence table entry's text is, when Debian ships it.
COMMON_LICENCES = "/usr/share/common-licenses/"
# The text of a LicenseRef- licence that only the component's own copyright file gives.
IN_COPYRIGHT_FILE = "copyright-file"


def fail(message):
    sys.exit(f"{os.path.basename(sys.argv[0])}: {message}")


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=600,
                          **options).stdout


def read_licences(path):
    """The licence table at PATH, by SPDX identifier: each licence's Debian name, whether it may
    ship, what it asks of us, and its text (a path, made absolute, or IN_COPYRIGHT_FILE). Stops,
    naming the entry, when one is not whole or its text is not where it says."""
    try:
        with open(path, encoding="utf-8") as file:
            entries = json.load(file)["licences"]
    except (OSError, ValueError, KeyError) as error:
        fail(f"cannot read the licence table {path}: {error!r}")
    licences = {}
    debian_names = set()
    keys = {"spdx", "debian", "may-ship", "asks", "text"}
    for entry in entries:
        name = entry.get("spdx")
        if set(entry) != keys or not isinstance(entry["may-ship"], bool) or not all(
                isinstance(entry[k], str) and entry[k] for k in keys - {"may-ship"}):
            fail(f"{path}: the entry {json.dumps(entry)} is not one of {sorted(keys)} each, "
                 "may-ship true or false and the others text")
        if not name.startswith("LicenseRef-"):
            parsed = SPDX.parse(name)
            if SPDX.unknown_license_keys(parsed) or str(parsed) != name:
                fail(f"{path}: {name} is not an SPDX identifier as SPDX writes it")
        if name in licences or entry["debian"].lower() in debian_names:
            fail(f"{path}: a second entry for {name} or for Debian's {entry['debian']}")
        text = entry["text"]
        if text == IN_COPYRIGHT_FILE:
            if not name.startswith("LicenseRef-"):
                fail(f"{path}: {name}'s text is in each component's copyright file, which only "
                     f"a LicenseRef- licence may say: give Debian's {COMMON_LICENCES}NAME or a "
                     "file of SPDX's text beside the table")
        else:
            text = os.path.normpath(os.path.join(os.path.dirname(path), text))
            if not text.startswith(COMMON_LICENCES) and entry["text"].startswith("/"):
                fail(f"{path}: {name}'s text, {text}, is neither Debian's {COMMON_LICENCES}NAME "
                     "nor a file beside the table")
            if not os.path.isfile(text):
                fail(f"{path}: {name}'s text, {text}, is not there")
        licences[name] = dict(entry, text=text)
        debian_names.add(entry["debian"].lower())
    return licences


def spdx_of_debian(synopsis, licences):
    """A Debian License: synopsis ("GPL-2+", "BSD-2-clause-NetBSD and ISC") as SPDX, by the
    licence table LICENCES; names it lacks by the GNU licences' rule, or as LicenseRef-."""
    parts = []
    for word in re.split(r"\s+(and|or|,)\s+", synopsis.strip()):
        if word in ("and", "or", ","):
            parts.append("OR" if word == "or" else "AND")
            continue
        listed = next((spdx for spdx, entry in licences.items()
                       if entry["debian"].lower() == word.lower()), None)
        if listed:
            parts.append(listed)
            continue
        # Debian's "GPL-2+" and "LGPL-2.1" are SPDX's GPL-2.0-or-later and LGPL-2.1-only.
        gnu = re.fullmatch(r"(L?GPL|AGPL|GFDL)-(\d)(\.\d)?(\+?)", word)
        if gnu:
            word = (f"{gnu.group(1)}-{gnu.group(2)}{gnu.group(3) or '.0'}-"
                    + ("or-later" if gnu.group(4) else "only"))
        parsed = SPDX.parse(word)
        if word.startswith("LicenseRef-"):
            pass
        elif parsed is None or SPDX.unknown_license_keys(parsed):
            word = re.sub(r"\+$", "-or-later", word)
            word = "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", word)
        else:
            word = str(parsed)
        parts.append(word)
    return " ".join(parts)


def debian_of_spdx(spdx, licences):
    """One SPDX licence (with its exception) by Debian's short name, from the licence table."""
    if spdx not in licences:
        fail(f"{spdx} has no entry in the licence table, which gives its Debian name")
    return licences[spdx]["debian"]


def purl(vendor, name, version, architecture, distro=None):
    """A Debian package's URL, as scanners match it: its version percent-encoded."""
    encoded = version.replace("%", "%25").replace("+", "%2B")
    return (f"pkg:deb/{vendor}/{name}@{encoded}?arch={architecture}"
            + (f"&distro={distro}" if distro else ""))


def location(path, member):
    """A linked file as the linker names it: an archive's member as archive(member)."""
    return f"{path}({member})" if member else path


def combined(expressions):
    """One SPDX expression for all of EXPRESSIONS together, each licence once, in a stable order."""
    unique = sorted(set(expressions))
    if not unique:
        return ""
    joined = " AND ".join(f"({e})" if " OR " in e else e for e in unique)
    return str(SPDX.dedup(SPDX.parse(joined)))


def licences_in(expression):
    """Each licence of EXPRESSION, an exception together with its licence."""
    return [str(symbol) for symbol in SPDX.license_symbols(SPDX.parse(expression),
                                                            decompose=False)]


def link_record(map_path):
    """Every object and archive member in a GNU ld map, as (path, member or None)."""
    if not os.path.exists(map_path):
        fail(f"no linker map at {map_path}, which names what went into the program: build that "
             "folder again (its link writes the map)")
    entries = []
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            # Archive members at the start, one to a line, each before the reason it was taken;
            # objects named on the command line are LOADed.
            member = re.fullmatch(r"([^ ]+)\(([^ ()]+)\)", line)
            loaded = re.fullmatch(r"LOAD ([^ ]+\.(?:o|obj))", line)
            if member:
                entry = (member.group(1), member.group(2))
            elif loaded:
                entry = (loaded.group(1), None)
            else:
                continue
            if entry not in entries:
                entries.append(entry)
    return entries


def owners(paths):
    """The Debian package that owns each path (as given, made normal, or its real path)."""
    candidates = sorted({c for p in paths for c in (os.path.normpath(p), os.path.realpath(p))})
    said = subprocess.run(["dpkg-query", "-S", *candidates], capture_output=True, text=True,
                          timeout=120).stdout
    owner_of = {}
    for line in said.splitlines():
        found = re.fullmatch(r"([^ ,:]+(?::[^ ,:]+)?)(?:, [^:]+)*: (.+)", line)
        if found:
            owner_of[found.group(2)] = found.group(1)
    return {p: owner_of.get(os.path.normpath(p)) or owner_of.get(os.path.realpath(p))
            for p in paths}


def package_record(package):
    """dpkg's record of an installed package, as deb822."""
    return Deb822(run(["dpkg-query", "-s", package]))


def code_sources(record):
    """The (source, version) pairs the package's code is built from."""
    source = record.get("Source", record["Package"])
    found = re.fullmatch(r"(\S+)(?: \((\S+)\))?", source)
    name, version = found.group(1), found.group(2) or record["Version"]
    if "Built-Using" not in record:
        return name, version, [(name, version)]
    built_using = {}
    for alternatives in PkgRelation.parse_relations(record["Built-Using"]):
        for relation in alternatives:
            built_using[relation["name"]] = relation["version"][1]
    if name not in CODE_BUILT_FROM:
        fail(f"{record['Package']} is built from other sources (Built-Using: "
             f"{record['Built-Using']}), and which of them its code is from is not known: read "
             f"its source package {name}, and add it to CODE_BUILT_FROM in {__file__}")
    pairs = []
    for code in CODE_BUILT_FROM[name]:
        if isinstance(code, tuple):
            named = [c for c in code if c in built_using]
            if len(named) != 1:
                fail(f"{record['Package']} names {len(named)} of {', '.join(code)} in Built-Using "
                     f"({record['Built-Using']}), which CODE_BUILT_FROM in {__file__} says its "
                     "code is from one of")
            code = named[0]
        if code not in built_using:
            fail(f"{record['Package']} names no {code} in Built-Using ({record['Built-Using']}), "
                 f"which CODE_BUILT_FROM in {__file__} says its code is from")
        pairs.append((code, built_using[code]))
    return name, version, pairs


def source_files(objdump, archive, members):
    """The source file each object or archive member was compiled from, by its debug information
    (the compile unit's name); an import library's stub, which dlltool makes from the DLL's
    definition file and which has none, by that file. None where nothing tells."""
    output = run([objdump, "--dwarf=info", "--dwarf-depth=1", "--section-headers", archive])
    found = {}
    current = None
    for line in output.splitlines():
        header = re.match(r"^(\S+):\s+file format ", line)
        if header:
            current = os.path.basename(header.group(1))
            found.setdefault(current, {"names": [], "idata": False})
            continue
        if current is None:
            continue
        if re.match(r"^\s+\d+ \.idata\$", line):
            found[current]["idata"] = True
        name = re.search(r"DW_AT_name\s*:.*?(?:\): )?(\S+\.(?:c|cc|cpp|S|s|asm))$", line)
        if name:
            found[current]["names"].append(os.path.normpath(name.group(1)))
    library = re.sub(r"^lib|\.a$", "", os.path.basename(archive))
    result = {}
    for member in members:
        key = member or os.path.basename(archive)
        facts = found.get(key)
        if facts and facts["names"]:
            result[member] = sorted(set(facts["names"]))
        elif facts and facts["idata"]:
            result[member] = [f"mingw-w64-crt/lib-common/{library}.def"]
        else:
            result[member] = None
    return result


def source_tree(cache, source, version):
    """The files of Debian's exact source SOURCE VERSION, its patches applied, by their paths in
    the tree, with the text of the Makefiles that LINKED_TOGETHER reads: fetched as the packing
    fetches the LGPL sources (sources.py, into CACHE), unpacked by dpkg-source, and listed once
    into CACHE/trees/."""
    listing = os.path.join(cache, "trees", f"{source}_{version}.json")
    if os.path.exists(listing):
        with open(listing, encoding="utf-8") as file:
            return json.load(file)
    import sources  # which imports this file: only where it is needed
    downloads, _ = sources.download(cache, [(source, version)], "whose files tell the licence "
                                    "of the code linked from it without debug information")
    os.makedirs(os.path.dirname(listing), exist_ok=True)
    work = tempfile.mkdtemp(dir=os.path.dirname(listing))
    try:
        tree = os.path.join(work, "tree")
        run(["dpkg-source", "--no-copy", "-x",
             os.path.join(downloads, sources.dsc_name(source, version)), tree])
        # Without quilt's copies of the files as they were before Debian's patches.
        files = sorted(path for path in (os.path.relpath(os.path.join(folder, name), tree)
                                         for folder, _, names in os.walk(tree) for name in names)
                       if not path.startswith(".pc/"))
        lists = {}
        if source in MADE_FROM_LISTS:
            for path in files:
                if os.path.basename(path) == MADE_FROM_LISTS[source][0]:
                    with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as file:
                        lists[path] = file.read()
        makefiles = {}
        for makefile, _, _ in LINKED_TOGETHER.get(source, {}).values():
            if os.path.isfile(os.path.join(tree, makefile)):
                with open(os.path.join(tree, makefile), encoding="utf-8",
                          errors="replace") as file:
                    makefiles[makefile] = file.read()
    finally:
        shutil.rmtree(work)
    listed = {"files": files, "makefiles": makefiles, "lists": lists}
    # A name of its own: another packing may be listing the same tree at this moment.
    descriptor, partial = tempfile.mkstemp(dir=os.path.dirname(listing), suffix=".tmp")
    with os.fdopen(descriptor, "w", encoding="utf-8") as file:
        json.dump(listed, file)
    os.replace(partial, listing)
    return listed


def makefile_rule(text, target):
    """The prerequisites of the rule for TARGET in a Makefile's TEXT, as written; None if none."""
    for line in re.sub(r"\\\n", " ", text).splitlines():
        rule = re.fullmatch(r"(\S+):\s*([^=]*)", line.strip())
        if rule and rule.group(1) == target:
            return rule.group(2).split()
    return None


def told_by_tree(trees, object_name):
    """The files of the source TREES (source, version, listing) that the object OBJECT_NAME is
    made from, and how that was found; (None, why not) when nothing there tells. An object foo.o
    is compiled from a file foo.c, foo.S, ... of the tree: every such file, in whichever folder,
    since which of them the build took is not known; one that the build links together from
    others (LINKED_TOGETHER) from each of those; one assembled from a template by its line in a
    list (MADE_FROM_LISTS), where no file is named after it, from every such template and list."""
    names, how = set(), []
    for source, version, listing in trees:
        by_stem = {}
        for path in listing["files"]:
            root, suffix = os.path.splitext(path)
            if suffix in SOURCE_SUFFIXES:
                by_stem.setdefault(os.path.basename(root), []).append(path)
        parts = [object_name]
        together = LINKED_TOGETHER.get(source, {}).get(object_name)
        if together:
            makefile, target, parts = together
            written = makefile_rule(listing["makefiles"].get(makefile, ""), target)
            if sorted(written or []) != sorted(f"$(objpfx){p}" for p in parts):
                return None, (f"{makefile} of {source} {version} no longer makes it from "
                              f"{', '.join(parts)} as {__file__} says (LINKED_TOGETHER)")
        listed = []
        for part in parts:
            stem = re.sub(r"\.(o|os|obj)$", "", part)
            found = by_stem.get(stem, [])
            if not found and source in MADE_FROM_LISTS:
                template = MADE_FROM_LISTS[source][1]
                naming = [path for path, text in sorted(listing["lists"].items())
                          if any(line.split()[:1] == [stem] for line in text.splitlines())]
                if naming:
                    found = naming + [p for p in listing["files"]
                                      if os.path.basename(p) == template]
                    listed.append(f"{part} from every {template} by each "
                                  f"{MADE_FROM_LISTS[source][0]} that names it")
            if not found:
                return None, (f"no debug information names its source, nor is any file of "
                              f"{source} {version} named after "
                              + (f"{part}, which {makefile} links into it" if together
                                 else "it"))
            names.update(found)
        how.append(f"Debian's source {source} {version}: "
                   + (f"linked together from {', '.join(parts)} ({makefile}), each "
                      if together else "")
                   + "from every file named after it"
                   + "".join(f"; {l}" for l in listed))
    return sorted(names), "; ".join(how)


def record_command(arguments):
    table = read_licences(arguments.policy)
    allowed = {name for name, entry in table.items() if entry["may-ship"]}
    build = os.path.realpath(arguments.build)
    linked = []
    for path, member in link_record(arguments.map):
        absolute = os.path.normpath(os.path.join(build, path))
        if not os.path.realpath(absolute).startswith(build + os.sep):
            linked.append((absolute, member))
    paths = sorted({path for path, _ in linked})
    owner_of = owners(paths)
    unowned = sorted({p for p in paths if not owner_of[p]})
    if unowned:
        fail(f"the program ({arguments.map}) is linked with files that no Debian package owns, "
             "so nothing tells what they are or under which licence:\n  " + "\n  ".join(unowned)
             + "\nLink only libraries installed from Debian's packages.")
    with open("/etc/os-release", encoding="utf-8") as file:
        os_release = dict(re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', file.read(), re.M))
    distro = f"{os_release['ID']}-{os_release['VERSION_ID']}"

    components = []
    refused = []
    for package in sorted({owner_of[p] for p in paths}):
        record = package_record(package)
        name = record["Package"]
        source, source_version, code = code_sources(record)
        copyright_file = f"/usr/share/doc/{name}/copyright"
        if not os.path.exists(copyright_file):
            fail(f"{name} has no {copyright_file}, whose notices the archive must carry")
        files = [(p, m) for p, m in linked if owner_of[p] == package]
        entries = []
        notes = []
        untold_why = {}
        try:
            with open(copyright_file, encoding="utf-8") as file:
                copyright_text = Copyright(file)
        except NotMachineReadableError:
            copyright_text = None
        if copyright_text is None:
            licences = {FREE_TEXT_LICENCES.get(c) for c, _ in code}
            if None in licences:
                fail(f"the licence of {name} (Debian source package "
                     f"{', '.join(c for c, _ in code)}), which the program links, is unknown: "
                     f"{copyright_file} is not in Debian's machine-readable format. Read it, and "
                     f"add the licence that it gives the linked files, as an SPDX expression, to "
                     f"FREE_TEXT_LICENCES in {__file__}")
            declared = combined(licences)
            basis = f"stated in {copyright_file} (free text) for the libraries linked"
            for path, member in files:
                entries.append({"location": location(path, member), "licence": declared})
        else:
            declared = combined(spdx_of_debian(p.license.synopsis, table)
                                for p in copyright_text.all_files_paragraphs())
            basis = ("each linked file's source file, matched against the Files: paragraphs "
                     f"of {copyright_file} (the last match wins)")
            by_archive = {}
            for path, member in files:
                by_archive.setdefault(path, []).append(member)
            sources = {}
            for path in sorted(by_archive):
                told = source_files(arguments.objdump, path, by_archive[path])
                sources.update({(path, m): names for m, names in told.items()})
            # The licence declared for the whole package stands for a file whose source no debug
            # information names, unless it would not let that file ship: then its exact Debian
            # source tells which files the object is made from.
            untold = sorted(k for k, names in sources.items() if names is None)
            unshippable = [l for l in licences_in(declared) if l not in allowed] if declared else []
            trees = []
            if untold and unshippable and arguments.sources_cache:
                trees = [(c, v, source_tree(arguments.sources_cache, c, v)) for c, v in code]
                basis += (f"; a file without debug information by the files of {name}'s exact "
                          "Debian source named after it, every one of them")
            for path, member in sorted(sources):
                where = location(path, member)
                names = sources[path, member]
                how = None
                if names is None:
                    why = ("no debug information names its source, and no Debian source was "
                           "given to look in (--sources-cache)")
                    if trees:
                        names, why = told_by_tree(trees, member or os.path.basename(path))
                    if names is None:
                        notes.append(f"{where}: its source file cannot be told, so the "
                                     f"licence declared for all of {name} stands for it")
                        entries.append({"location": where, "licence": declared})
                        untold_why[where] = why
                        continue
                    names, how = names, why
                licence = combined(spdx_of_debian(
                    copyright_text.find_files_paragraph(n).license.synopsis, table)
                    for n in names)
                entries.append({"location": where, "source-files": names, "licence": licence}
                               | ({"source-files-found": how} if how else {}))
        for entry in entries:
            barred = sorted(l for l in licences_in(entry["licence"]) if l not in allowed)
            if barred and entry["location"] in untold_why:
                refused.append(f"{entry['location']} (package {name}): {', '.join(barred)} "
                               "cannot be ruled out, as its source cannot be told: "
                               + untold_why[entry["location"]])
            else:
                refused += [f"{entry['location']} (package {name}): {l}" for l in barred]
        components.append({
            "package": name,
            "version": record["Version"],
            "architecture": record["Architecture"],
            "purl": purl(os_release["ID"], name, record["Version"], record["Architecture"]),
            "source": source,
            "source-version": source_version,
            "code": [{"source": c, "version": v,
                      "purl": purl(os_release["ID"], c, v, "source", distro)}
                     for c, v in code],
            "maintainer": record["Maintainer"],
            "copyright": copyright_file,
            "declared": declared,
            "concluded": combined(e["licence"] for e in entries),
            "basis": basis,
            "notes": notes,
            "linked": sorted(entries, key=lambda e: e["location"]),
        })
        for note in notes:
            print(f"{name}: {note}", file=sys.stderr)
    if refused:
        fail(f"the program ({arguments.map}) links files under licences that {arguments.policy} "
             "does not allow, so nothing was packed:\n  " + "\n  ".join(refused))
    with open(arguments.out, "w", encoding="utf-8") as file:
        json.dump({"map": arguments.map, "components": components}, file, indent=2)
        file.write("\n")


def read_record(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def release_address(repository, version):
    return f"https://github.com/{repository}/releases/tag/v{version}" if repository else None


def is_lgpl(component):
    return any(l.startswith("LGPL") for l in licences_in(component["concluded"]))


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


def notices_command(arguments):
    record = read_record(arguments.record)
    text = [f"""Third-party notices for matrix-printer {arguments.version} ({arguments.platform})

The program, {arguments.program}, is linked statically: it also holds
code of the Debian packages below, those that own the files which the
linker's map of this very build names. Each is given with the source that its
code was built from, its licence as concluded from the files linked (an SPDX
expression), the licence Debian declares for its whole source package, and
what was linked. Their copyright files, and the licence texts those refer to,
follow whole; they give the text of each licence named LicenseRef-... too.
The same is listed, as a CycloneDX bill of materials, in {arguments.bom},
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
            sources = entry.get("source-files")
            archive = re.fullmatch(r"(.+)\(([^()]+)\)", entry["location"])
            if sources:
                text.append(f"    {entry['location']}\n      from {', '.join(sources)}: "
                            f"{entry['licence']}\n")
            elif archive:
                counted[archive.group(1)] = counted.get(archive.group(1), 0) + 1
            else:
                text.append(f"    {entry['location']}\n")
        for archive, count in sorted(counted.items()):
            text.append(f"    {archive}: {count} member{'s' if count > 1 else ''}\n")
    text.append(lgpl_offer(record, arguments.version, arguments.repository, arguments.sources,
                           arguments.link_line))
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
    with open(arguments.out, "w", encoding="utf-8", newline="") as file:
        file.write("".join(text).replace("\n", arguments.newline))


def installed_version(package):
    return run(["dpkg-query", "-W", "-f=${Version}", package])


def bom_command(arguments):
    record = read_record(arguments.record)
    repository = arguments.repository
    program = {
        "type": "application",
        "bom-ref": "matrix-printer",
        "name": "matrix-printer",
        "version": arguments.version,
        "description": "Prints a fixed 3x3 matrix",
        "licenses": [{"license": {"id": arguments.licence}}],
        "hashes": [{"alg": "SHA-256", "content": arguments.program_sha256}],
    }
    archive = {"type": "distribution", "url": arguments.archive,
               "comment": "The archive that holds the program",
               "hashes": [{"alg": "SHA-256", "content": arguments.archive_sha256}]}
    references = [archive]
    if repository:
        program["purl"] = f"pkg:github/{repository}@v{arguments.version}"
        archive["url"] = (f"https://github.com/{repository}/releases/download/"
                          f"v{arguments.version}/{arguments.archive}")
        references.append({"type": "vcs", "url": f"https://github.com/{repository}",
                           "comment": f"Tag v{arguments.version}"})
    program["externalReferences"] = references
    program["properties"] = [{"name": "matrix-printer:path", "value": arguments.program}]

    components = []
    for component in record["components"]:
        code = component["code"]
        properties = [
            {"name": "debian:package", "value": component["package"]},
            {"name": "debian:package-version", "value": component["version"]},
            {"name": "debian:package-source",
             "value": f"{component['source']} {component['source-version']}"},
            {"name": "debian:copyright", "value": component["copyright"]},
            {"name": "matrix-printer:licence-concluded-from", "value": component["basis"]},
        ]
        properties += [{"name": "debian:source", "value": c["source"]} for c in code]
        properties += [{"name": "debian:source-version", "value": c["version"]} for c in code]
        properties += [{"name": "matrix-printer:note", "value": n} for n in component["notes"]]
        components.append({
            "type": "library",
            "bom-ref": component["purl"],
            "supplier": {"name": "Debian", "url": ["https://www.debian.org"]},
            "publisher": component["maintainer"],
            "name": code[0]["source"],
            "version": code[0]["version"],
            "licenses": [{"expression": component["concluded"], "acknowledgement": "concluded"}],
            "purl": code[0]["purl"],
            "externalReferences": [{
                "type": "license",
                "url": arguments.notices,
                "comment": f"In the archive: {component['copyright']} whole, which gives the "
                           "text of each licence of this component, LicenseRef- ones included, "
                           "and the common licence texts it refers to",
            }],
            "properties": properties,
            "evidence": {
                "licenses": [{"expression": component["declared"],
                              "acknowledgement": "declared"}],
                "occurrences": [
                    {"location": e["location"]}
                    | ({"additionalContext": f"{', '.join(e['source-files'])}: {e['licence']}"}
                       if "source-files" in e else {})
                    for e in component["linked"]],
            },
        })
    tools = [{"type": "application", "group": "matrix-printer", "name": "components.py",
              "version": arguments.version,
              "description": "Reads the linker's map and dpkg's records into this document"}]
    tools += [{"type": "library", "name": package, "version": installed_version(package)}
              for package in ("python3-debian", "python3-license-expression", "dpkg")]
    body = {
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(
                int(arguments.epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": tools},
            "component": program,
        },
        "components": components,
        "dependencies": [{"ref": "matrix-printer",
                          "dependsOn": [c["bom-ref"] for c in components]}],
    }
    serialised = json.dumps(body, indent=2, sort_keys=False)
    # The serial number from the content: the same document wherever and whenever it is made.
    serial = uuid.uuid5(uuid.NAMESPACE_URL, serialised)
    document = {"bomFormat": "CycloneDX", "specVersion": "1.6",
                "serialNumber": f"urn:uuid:{serial}", "version": 1} | body
    with open(arguments.out, "w", encoding="utf-8") as file:
        json.dump(document, file, indent=2)
        file.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    record = commands.add_parser("record")
    for option in ("--map", "--build", "--objdump", "--policy", "--out"):
        record.add_argument(option, required=True)
    record.add_argument("--sources-cache")
    notices = commands.add_parser("notices")
    for option in ("--record", "--platform", "--version", "--program", "--bom", "--link-line",
                   "--sources", "--out"):
        notices.add_argument(option, required=True)
    notices.add_argument("--newline", choices=["LF", "CRLF"], default="LF")
    notices.add_argument("--repository", default="")
    bom = commands.add_parser("bom")
    for option in ("--record", "--version", "--program", "--program-sha256", "--archive",
                   "--archive-sha256", "--notices", "--epoch", "--licence", "--out"):
        bom.add_argument(option, required=True)
    bom.add_argument("--repository", default="")
    arguments = parser.parse_args()
    if arguments.command == "notices":
        arguments.newline = "\r\n" if arguments.newline == "CRLF" else "\n"
    {"record": record_command, "notices": notices_command, "bom": bom_command}[
        arguments.command](arguments)


if __name__ == "__main__":
    main()
