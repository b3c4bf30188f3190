"""What a program is made of, read from its own link: every object and archive member in its
linker's map that is not the program's own, the Debian package that owns its file, the source that
code was built from, and the licence of that very code. Debian's records are read by
python3-debian (deb822, the machine-readable copyright format with its last-match rule) and
licences by python3-license-expression, not by patterns of our own."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from debian.copyright import Copyright, NotMachineReadableError
from debian.deb822 import Deb822, PkgRelation

from . import linkmap, sources
from .errors import Stop, run
from .licences import combined, licences_in, read_licences, spdx_of_debian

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


def purl(vendor, name, version, architecture, distro=None):
    """A Debian package's URL, as scanners match it: its version percent-encoded."""
    encoded = version.replace("%", "%25").replace("+", "%2B")
    return (f"pkg:deb/{vendor}/{name}@{encoded}?arch={architecture}"
            + (f"&distro={distro}" if distro else ""))


def location(path, member):
    """A linked file as the linker names it: an archive's member as archive(member)."""
    return f"{path}({member})" if member else path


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
        raise Stop(f"{record['Package']} is built from other sources (Built-Using: "
                   f"{record['Built-Using']}), and which of them its code is from is not "
                   f"known: read its source package {name}, and add it to CODE_BUILT_FROM in "
                   f"{__file__}")
    pairs = []
    for code in CODE_BUILT_FROM[name]:
        if isinstance(code, tuple):
            named = [c for c in code if c in built_using]
            if len(named) != 1:
                raise Stop(f"{record['Package']} names {len(named)} of {', '.join(code)} in "
                           f"Built-Using ({record['Built-Using']}), which CODE_BUILT_FROM in "
                           f"{__file__} says its code is from one of")
            code = named[0]
        if code not in built_using:
            raise Stop(f"{record['Package']} names no {code} in Built-Using "
                       f"({record['Built-Using']}), which CODE_BUILT_FROM in {__file__} says "
                       "its code is from")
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


def write_record(map_path, build, objdump, policy, out, sources_cache=None):
    """The link record of the program whose linker map is MAP_PATH, built in BUILD, written into
    OUT (JSON) for every later step and check, and returned. Stops, naming the file, when one is
    under a licence that the licence table POLICY does not let ship, or when nothing can tell
    what it is. The platform's OBJDUMP reads the members' debug information; files without it are
    told by the package's exact Debian source, fetched into SOURCES_CACHE, when the licence Debian
    declares for the whole package would not let them ship."""
    table = read_licences(policy)
    allowed = {name for name, entry in table.items() if entry["may-ship"]}
    linked = linkmap.linked(map_path, build)
    paths = sorted({path for path, _ in linked})
    owner_of = owners(paths)
    unowned = sorted({p for p in paths if not owner_of[p]})
    if unowned:
        raise Stop(f"the program ({map_path}) is linked with files that no Debian package "
                   "owns, so nothing tells what they are or under which licence:\n  "
                   + "\n  ".join(unowned) + "\nLink only libraries installed from Debian's "
                   "packages.")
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
            raise Stop(f"{name} has no {copyright_file}, whose notices the archive must carry")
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
                raise Stop(f"the licence of {name} (Debian source package "
                           f"{', '.join(c for c, _ in code)}), which the program links, is "
                           f"unknown: {copyright_file} is not in Debian's machine-readable "
                           "format. Read it, and add the licence that it gives the linked files, "
                           f"as an SPDX expression, to FREE_TEXT_LICENCES in {__file__}")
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
                told = source_files(objdump, path, by_archive[path])
                sources.update({(path, m): names for m, names in told.items()})
            # The licence declared for the whole package stands for a file whose source no debug
            # information names, unless it would not let that file ship: then its exact Debian
            # source tells which files the object is made from.
            untold = sorted(k for k, names in sources.items() if names is None)
            unshippable = [l for l in licences_in(declared) if l not in allowed] if declared else []
            trees = []
            if untold and unshippable and sources_cache:
                trees = [(c, v, source_tree(sources_cache, c, v)) for c, v in code]
                basis += (f"; a file without debug information by the files of {name}'s exact "
                          "Debian source named after it, every one of them")
            for path, member in sorted(sources):
                where = location(path, member)
                names = sources[path, member]
                how = None
                if names is None:
                    why = ("no debug information names its source, and no Debian source was "
                           "given to look in (no sources cache)")
                    if trees:
                        names, why = told_by_tree(trees, member or os.path.basename(path))
                    if names is None:
                        notes.append(f"{where}: its source file cannot be told, so the "
                                     f"licence declared for all of {name} stands for it")
                        entries.append({"location": where, "licence": declared})
                        untold_why[where] = why
                        continue
                    how = why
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
        raise Stop(f"the program ({map_path}) links files under licences that {policy} "
                   "does not allow, so nothing was packed:\n  " + "\n  ".join(refused))
    record = {"map": map_path, "components": components}
    with open(out, "w", encoding="utf-8") as file:
        json.dump(record, file, indent=2)
        file.write("\n")
    return record
