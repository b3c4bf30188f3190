"""The exact Debian sources of the LGPL code linked into the programs, as one archive; and which
linked packages Debian has newer versions of. Both ask the Debian archives that this machine's apt
uses, through a private apt of their own in the sources cache, which keeps what was fetched.

The LGPL asks that whoever gets a program linked statically with an LGPL library can get that
library's complete source. The archive's name is plain (letters, digits, '.', '-', '_'), so a
host that renames odd characters in file names, as GitHub's releases do, leaves it whole; the
Debian file names inside it keep their '+' and '~'."""

import contextlib
import fcntl
import glob
import hashlib
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import time

from debian.deb822 import Deb822, Dsc
from debian.debian_support import Version

from .errors import Stop, run
from .licences import is_lgpl


def lgpl_sources(records):
    """The (source, version) of every LGPL component in the link RECORDS."""
    wanted = set()
    for record in records:
        for component in record["components"]:
            if is_lgpl(component):
                wanted.update((c["source"], c["version"]) for c in component["code"])
    return sorted(wanted)


def dsc_name(source, version):
    return f"{source}_{re.sub(r'^[0-9]+:', '', version)}.dsc"


def verified_files(folder, name):
    """The .dsc and the files it lists, when all are in FOLDER and match it; else None."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as file:
        dsc = Dsc(file)
    files = [name]
    for entry in dsc.get("Checksums-Sha256", []):
        listed = os.path.join(folder, entry["name"])
        if not os.path.exists(listed):
            return None
        with open(listed, "rb") as file:
            if hashlib.sha256(file.read()).hexdigest() != entry["sha256"]:
                return None
        files.append(entry["name"])
    return files


def source_lists(folder):
    """This machine's apt sources, as deb and deb-src lines for the same archives, in FOLDER."""
    paragraphs = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path, encoding="utf-8") as file:
            for paragraph in Deb822.iter_paragraphs(file):
                if "deb" in paragraph.get("Types", "").split() and \
                        paragraph.get("Enabled", "yes") != "no":
                    paragraph["Types"] = "deb deb-src"
                    paragraphs.append(paragraph.dump())
    lines = []
    for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as file:
                for line in file:
                    if re.match(r"^deb\s", line):
                        lines += [line, re.sub(r"^deb\s", "deb-src ", line)]
    if not paragraphs and not lines:
        raise Stop("this machine's apt has no Debian archive configured (/etc/apt/sources.list, "
                   "/etc/apt/sources.list.d/) to fetch the sources from")
    os.makedirs(os.path.join(folder, "parts"), exist_ok=True)
    with open(os.path.join(folder, "parts", "sources.sources"), "w", encoding="utf-8") as file:
        file.write("\n".join(paragraphs))
    with open(os.path.join(folder, "sources.list"), "w", encoding="utf-8") as file:
        file.writelines(lines)


# How long a run waits for another that holds the cache: a first fetch of glibc's source and
# apt's lists takes minutes; an hour means that run hangs.
LOCK_WAIT = 3600


@contextlib.contextmanager
def cache_lock(cache):
    """CACHE held for this process alone: the packing, its stand-ins and a repacking share it,
    and apt, told not to lock its private lists, would otherwise fetch them under another apt's
    feet. Stops, naming the lock, when another run holds it for LOCK_WAIT seconds."""
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "lock")
    with open(path, "a", encoding="utf-8") as lock:
        deadline = time.monotonic() + LOCK_WAIT
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise Stop(f"{path}: another run has held the sources cache for "
                               f"{LOCK_WAIT} s")
                time.sleep(1)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def updated_apt(cache, sources_list=None):
    """apt-get's options for a private copy of this machine's apt sources (or SOURCES_LIST alone)
    in CACHE, whose lists have just been fetched. apt's own configuration (its proxy) holds; only
    where it reads sources and keeps its lists is changed, so that the machine's apt is left as it
    was. The caller holds CACHE's lock (cache_lock)."""
    apt = os.path.join(cache, "apt")
    for folder in ("lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(apt, folder), exist_ok=True)
    if sources_list:
        parts = os.path.join(apt, "no-parts")
        os.makedirs(parts, exist_ok=True)
    else:
        source_lists(apt)
        sources_list, parts = os.path.join(apt, "sources.list"), os.path.join(apt, "parts")
    options = ["-o", f"Dir::Etc::SourceList={sources_list}", "-o", f"Dir::Etc::SourceParts={parts}",
               "-o", f"Dir::State::Lists={apt}/lists", "-o", f"Dir::Cache={apt}/cache",
               "-o", "Debug::NoLocking=true", "-o", "APT::Sandbox::User=root"]
    run(["apt-get", "-qq", *options, "update"], timeout=900)
    return options


def download(cache, wanted, why):
    """The files of each (source, version) in WANTED, in CACHE/downloads, each checked against
    its .dsc: the cache's, or fetched now. Stops, naming a source that cannot be had and WHY
    it is needed.

    Whole or absent: apt fetches into a folder of its own beside downloads/, and only a source
    whose files all match its .dsc is moved in, its .dsc last, so that a reader that finds the
    .dsc finds every file whole; what an interrupted fetch left is thrown away."""
    downloads = os.path.join(cache, "downloads")
    with cache_lock(cache):
        os.makedirs(downloads, exist_ok=True)
        for leftover in glob.glob(os.path.join(cache, "fetching-*")):
            shutil.rmtree(leftover)
        files = {(s, v): verified_files(downloads, dsc_name(s, v)) for s, v in wanted}
        missing = [source for source, found in files.items() if found is None]
        options = updated_apt(cache) if missing else []
        for source, version in missing:
            name = dsc_name(source, version)
            fetching = tempfile.mkdtemp(prefix="fetching-", dir=cache)
            done = subprocess.run(["apt-get", "-qq", *options, "source", "--download-only",
                                   f"{source}={version}"], cwd=fetching, timeout=1800)
            fetched = verified_files(fetching, name) if done.returncode == 0 else None
            for file in sorted(fetched or [], key=lambda f: f == name):
                os.replace(os.path.join(fetching, file), os.path.join(downloads, file))
            shutil.rmtree(fetching)
            files[source, version] = fetched
            if fetched is None:
                raise Stop(f"the source of {source} {version}, {why}, can no longer be had from "
                           "Debian's archives that apt uses here (apt-get source --download-only "
                           f"{source}={version})")
    return downloads, files


def fetch(records, cache, epoch, out):
    """The archive OUT of the sources of every LGPL component of the link RECORDS, each file
    checked against its .dsc, reproducibly: names sorted, the one time EPOCH, owner 0 without
    names, fixed modes."""
    wanted = lgpl_sources(records)
    downloads, files = download(
        cache, wanted, "linked into a program under the LGPL, whose source nothing can be "
        "released without offering (rebuild with a C library whose source is published)")
    top = os.path.basename(out).removesuffix(".tar")
    members = sorted({name for found in files.values() for name in found})
    partial = out + ".tmp"
    with tarfile.open(partial, "w", format=tarfile.GNU_FORMAT) as archive:
        for name in members:
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size = os.path.getsize(os.path.join(downloads, name))
            info.mtime = epoch
            info.mode = 0o644
            with open(os.path.join(downloads, name), "rb") as file:
                archive.addfile(info, file)
    os.replace(partial, out)
    print(f"{out}: " + ", ".join(dsc_name(s, v) for s, v in wanted))


def newer(records, cache, sources_list=None):
    """A line for each Debian package linked into a program (by the link RECORDS) that has a
    newer version in the archives apt uses (or only in SOURCES_LIST's, a stand-in's), as they
    are now: their lists are fetched afresh, into CACHE. Each names the component, the version
    linked, the newer one and where it is."""
    linked = set()
    for record in records:
        for component in record["components"]:
            code = ", ".join(f"{c['source']} {c['version']}" for c in component["code"])
            linked.add((component["package"], component["architecture"],
                        component["version"], code))
    lists = os.path.join(cache, "given-sources") if sources_list else cache
    with cache_lock(cache):
        return newer_versions(linked, updated_apt(lists, sources_list))


def newer_versions(linked, options):
    """A line for each linked package that apt, with OPTIONS, has a newer version of."""
    behind = []
    for package, architecture, version, code in sorted(linked):
        qualified = package if architecture == "all" else f"{package}:{architecture}"
        # One line a version and archive: "name | version | address suite/component arch Packages".
        listed = run(["apt-cache", *options, "madison", qualified], timeout=120)
        newest = None
        for line in listed.splitlines():
            fields = [field.strip() for field in line.split("|")]
            if len(fields) == 3 and fields[2].endswith(" Packages") and \
                    Version(fields[1]) > Version(newest[0] if newest else version):
                newest = (fields[1], fields[2].removesuffix(" Packages"))
        if newest:
            behind.append(f"{code} (Debian package {qualified} {version}) is linked; "
                          f"{newest[0]} is in {newest[1]}")
    return behind
