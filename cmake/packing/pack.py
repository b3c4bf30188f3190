#!/usr/bin/python3
"""The packing: every file a release publishes, from the programs whose suites passed.

  pack.py --packing DIR [--out DIR] [--table FILE]

DIR is the packing folder (build/packing): its CMakeCache.txt gives the sources, the version and
the homepage of project(); each platform of the table (cmake/platforms.json, or a stand-in's
FILE) has its folder there, DIR/PRESET, whose cache names its objdump. Into OUT (DIR unless
given) go each platform's archive and, beside it, its bill of materials (a CycloneDX document of
the program and of the Debian packages linked into it), a Debian package of each Linux program,
the exact Debian sources of the LGPL code linked in as one archive, a .buildinfo of what built
them, SHA256SUMS of exactly those files, platforms.json (the platforms, archives and documents,
for the workflows), behind.txt (linked packages Debian has newer versions of), and records/, what
each program links as its linker map says (components.py record), once, for every later step and
check.

A program is packed only once its platform's suite has passed for those very bytes (the folder's
suite-passed.sha256, which suite.py writes); this runs no test itself. With
MATRIX_PRINTER_RELEASE_TAG set (a release) the tag must be v<version>, and no linked Debian
package may have a newer version in the archives apt uses; with MATRIX_PRINTER_REPOSITORY
(OWNER/NAME on GitHub) the notices and documents give the release's address and the program's
purl. Any stop leaves no release file and no SHA256SUMS in OUT, not even an earlier packing's.

Byte for byte the same whoever runs it, wherever, whenever, with whatever umask and time zone:
GNU tar, gzip -n and Info-ZIP with TZ=UTC store nothing but names, fixed modes, owner 0 and one
time; CPack and CMake's file(ARCHIVE_CREATE) store owner names, local times or the current time.
"""

import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import components  # noqa: E402
import listed  # noqa: E402
import sources  # noqa: E402
from changelog import ChangelogError, debian_changes, release_section  # noqa: E402
from table import Packing  # noqa: E402

# 1980-01-01 00:00:00 and 2107-12-31 23:59:58 UTC: the first and last times a zip can hold.
ZIP_TIMES = (315532800, 4354819198)
# Variables that would add options to tar, gzip and zip behind our back.
TOOL_OPTIONS = ("TAR_OPTIONS", "GZIP", "ZIPOPT")


class Stop(Exception):
    """A refusal: what to say; the packing leaves nothing behind."""


def run(command, **options):
    options.setdefault("timeout", 600)
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode:
        raise Stop(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def source_date_epoch(source):
    """The one time every packed file carries, as SourceDateEpoch.cmake gives the manual page
    its date (check-archive-time holds the two to the same cases): SOURCE_DATE_EPOCH when set,
    else the last commit's time of a git checkout (stopping when git cannot tell it), else
    1980-01-01; rounded down to an even second, as a zip stores it."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    origin = "SOURCE_DATE_EPOCH"
    if epoch == "" and os.path.exists(os.path.join(source, ".git")):
        origin = "the last commit's time"
        go_on = "set SOURCE_DATE_EPOCH to the time to pack with"
        git = shutil.which("git")
        if not git:
            raise Stop(f"{source} is a git checkout, and git, which tells the time of its last "
                       f"commit, is not installed: install git, or {go_on}")
        real = os.path.realpath(source)
        done = subprocess.run([git, "-c", f"safe.directory={real}", "-C", real, "log", "-1",
                               "--format=%ct"], capture_output=True, text=True, timeout=60)
        epoch = done.stdout.strip()
        if done.returncode or not re.fullmatch(r"[0-9]+", epoch):
            raise Stop(f"git cannot tell the time of the last commit in {source}: "
                       f"{done.stderr.strip()}\nRepair the checkout, or {go_on}")
    elif epoch == "":
        origin, epoch = "the time for sources that are not a git checkout", "315532800"
    even = int(epoch) - int(epoch) % 2 if re.fullmatch(r"[0-9]+", epoch) else None
    if even is None or not ZIP_TIMES[0] <= even <= ZIP_TIMES[1]:
        raise Stop(f"{origin}, '{epoch}', is not a time that a zip can store: seconds since "
                   "1970, from 315532800 (1980-01-01) to 4354819199 (2107-12-31)")
    return even


def render_manual(page):
    """The manual page as plain text, as man shows it on a terminal without bold or underline;
    stops at any warning groff gives, which means the reader gets other than what was written."""
    groff = shutil.which("groff")
    if not groff:
        raise Stop("The manual page is rendered with groff: install Debian's package groff-base")
    done = subprocess.run([groff, "-ww", "-man", "-Tascii", "-P-cbou", page], capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, LC_ALL="C"))
    if done.returncode or done.stderr:
        raise Stop(f"groff -ww -man ({done.returncode}) on {page}:\n{done.stderr}")
    return done.stdout


def remove_release_files(folder):
    """Every release file and SHA256SUMS in FOLDER, of this version or an earlier one: what a
    packing replaces, and what a refused one must not leave."""
    for pattern in ("matrix-printer-*.zip", "matrix-printer-*.tar.gz", "matrix-printer-*.cdx.json",
                    "matrix-printer-*.tar", "matrix-printer_*.deb", "matrix-printer_*.buildinfo",
                    "SHA256SUMS"):
        for path in glob.glob(os.path.join(folder, pattern)):
            os.remove(path)


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def program_in(stage):
    """The program installed in STAGE, as its path there."""
    found = sorted(os.path.relpath(os.path.join(d, n), stage) for d, _, names in os.walk(stage)
                   for n in names if n in ("matrix-printer", "matrix-printer.exe"))
    if len(found) != 1:
        raise Stop(f"{stage} holds {len(found)} programs, not one: {found}")
    return found[0]


def require_tested(platform, hash_):
    """Returns when the platform's suite passed for the program of that SHA-256, by its folder's
    record; else stops, packing nothing."""
    record = os.path.join(platform.build, "suite-passed.sha256")
    passed = ""
    if os.path.exists(record):
        with open(record, encoding="utf-8") as file:
            passed = file.read()
    if passed != hash_:
        raise Stop(f"The {platform.name} suite has not passed for its program (SHA-256 {hash_}; "
                   f"{record} says '{passed}'), so nothing was packed: run the suite first, as "
                   "the packing folder's tests do (ctest --preset packing)")
    print(f"{platform.name}: the suite has passed for this program ({record})")


def library(command, arguments, what=""):
    """A command of one of our modules, called as a library; a refusal it makes (sys.exit with a
    message) becomes ours, with WHAT before it."""
    try:
        command(argparse.Namespace(**arguments))
    except SystemExit as refused:
        if refused.code:
            raise Stop(f"{what}{refused.code}") from None
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as error:
        raise Stop(f"{what}{error}") from None


def archive(platform, stage, out, epoch):
    """The platform's archive of STAGE, into OUT: entries sorted, fixed modes, owner 0, one time."""
    entries = sorted(os.path.relpath(os.path.join(d, n), stage)
                     for d, folders, names in os.walk(stage) for n in folders + names)
    for entry in entries:
        path = os.path.join(stage, entry)
        executable = os.path.isdir(path) or re.search(r"(^|/)matrix-printer(\.exe)?$", entry)
        os.chmod(path, 0o755 if executable else 0o644)
    for entry in entries:
        os.utime(os.path.join(stage, entry), (epoch, epoch), follow_symlinks=False)
    files = [e for e in entries if not os.path.isdir(os.path.join(stage, e))]
    environment = {k: v for k, v in os.environ.items() if k not in TOOL_OPTIONS}
    environment.update(LC_ALL="C", TZ="UTC")
    partial = os.path.join(out, platform.archive + ".tmp")
    with open(partial, "wb") as file:
        if platform.kind == "zip":
            # -X: no extra fields (uid/gid, extended times); -D: no directory entries.
            os.remove(partial)
            run(["zip", "-q", "-X", "-D", "-9", partial, *files], cwd=stage, env=environment)
        else:
            tar = subprocess.Popen(["tar", "--sort=name", "--format=gnu", "--owner=0", "--group=0",
                                    "--numeric-owner", f"--mtime=@{epoch}", "-cf", "-",
                                    platform.top], cwd=stage, env=environment,
                                   stdout=subprocess.PIPE)
            gzip = subprocess.run(["gzip", "-n", "-9"], stdin=tar.stdout, stdout=file,
                                  env=environment, timeout=600)
            tar.stdout.close()
            if tar.wait(timeout=600) or gzip.returncode:
                raise Stop(f"tar ({tar.returncode}) | gzip ({gzip.returncode}) of {stage} failed")
    os.replace(partial, os.path.join(out, platform.archive))


def pack(packing, out):
    repository = os.environ.get("MATRIX_PRINTER_REPOSITORY", "")
    if not re.fullmatch(r"([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+)?", repository):
        raise Stop(f"MATRIX_PRINTER_REPOSITORY is '{repository}', not OWNER/NAME on GitHub")
    for tool in ("tar", "gzip", "zip", "dpkg-deb"):
        if not shutil.which(tool):
            raise Stop(f"Packing needs {tool}: install Debian's package of it")
    version = packing.version
    # The version is written once, in project(); a release's tag has to follow it, and name the
    # very commit packed.
    tag = os.environ.get("MATRIX_PRINTER_RELEASE_TAG")
    released = packing.project_version
    if tag is not None and tag != f"v{released}":
        raise Stop(f"The release tag '{tag}' is not v{released}, the version in project() of "
                   f"CMakeLists.txt: nothing was packed. Tag the release v{released}, or set that "
                   "version in project() and tag again.")
    if repository and packing.snapshot_of:
        raise Stop(f"MATRIX_PRINTER_REPOSITORY gives the release's address, and {version} is a "
                   "snapshot, which has no release: nothing was packed.")
    if tag is not None and packing.snapshot_of:
        raise Stop(f"The release tag '{tag}' names another commit than the one packed, "
                   f"{packing.snapshot_of}, which comes after it ({version}): nothing was packed. "
                   "A release is packed from its tag's own commit.")
    # What this version brings, for the Debian packages' changelog.
    try:
        debian_changes(release_section(packing.changelog, version, packing.snapshot_of,
                                       released), packing.changelog)
    except ChangelogError as error:
        raise Stop(f"changelog: {error}\nNothing was packed.") from None
    epoch = source_date_epoch(packing.source)
    licence_file = os.path.join(packing.source, "LICENSE")
    with open(licence_file, encoding="utf-8") as file:
        first = file.readline().strip()
    if first != "MIT License":
        raise Stop(f"LICENSE begins '{first}', not 'MIT License': give its SPDX identifier in "
                   f"{__file__}")
    stage_root = os.path.join(out, "stage")
    records = os.path.join(out, "records")
    shutil.rmtree(records, ignore_errors=True)
    os.makedirs(records)

    # Every platform's link read, whether the licence policy lets it ship, and its link line
    # there: before anything is staged, as a refusal here must leave nothing behind.
    record_of = {}
    for platform in packing.platforms:
        record_of[platform.name] = os.path.join(records, f"{platform.name}.json")
        library(components.record_command, {
            "map": platform.map, "build": platform.build, "objdump": platform.objdump(),
            "policy": packing.licence_policy, "out": record_of[platform.name],
            "sources_cache": packing.sources_cache}, f"{platform.name}: ")
        if not os.path.exists(platform.link):
            raise Stop(f"{platform.link}, the link line of {platform.name}'s program that its "
                       f"notices give for relinking, is missing: build {platform.build} again "
                       "with a Makefile generator")
    every_record = [record_of[p.name] for p in packing.platforms]

    # Every package linked must be one that our package lists install, or a fresh machine set up
    # by them could not build what is packed.
    library(listed.check, {"record": every_record, "packages": packing.package_lists})

    # A release carries the newest fixes Debian has published for what it links.
    behind_list = os.path.join(out, "behind.txt")
    try:
        sources.newer_command(argparse.Namespace(
            record=every_record, cache=packing.sources_cache, sources_list=packing.apt_sources,
            out=behind_list))
    except (SystemExit, subprocess.SubprocessError, OSError) as error:
        raise Stop("Which linked packages have newer versions in Debian's archives cannot be "
                   f"told, so nothing was packed:\n{error}") from None
    with open(behind_list, encoding="utf-8") as file:
        behind = file.read()
    if behind and tag is not None:
        raise Stop(f"The release {tag} would link packages that Debian has published fixes for, "
                   f"so nothing was packed:\n{behind}Bring the machine up to date (apt-get "
                   "update && apt-get upgrade), build again and pack.")
    if behind:
        print(f"Linked packages that Debian has newer versions of (not for a release):\n{behind}",
              file=sys.stderr)

    os.makedirs(stage_root)
    # The exact source of every LGPL library linked, from Debian, as the LGPL asks.
    library(sources.fetch_command, {
        "record": every_record, "cache": packing.sources_cache, "epoch": str(epoch),
        "out": os.path.join(stage_root, packing.sources_archive)})

    programs = {}
    for platform in packing.platforms:
        stage = os.path.join(stage_root, platform.name)
        top = os.path.join(stage, platform.top)
        run(["cmake", "--install", platform.build, "--prefix", top])
        program = program_in(stage)
        programs[platform.name] = (program, sha256(os.path.join(stage, program)))
        require_tested(platform, programs[platform.name][1])
        newline = "\r\n" if platform.newline == "CRLF" else "\n"
        if platform.readme:
            # The page that the platform's build made, as the other archives hold it.
            with open(os.path.join(top, platform.readme), "w", encoding="utf-8",
                      newline="") as file:
                file.write(render_manual(platform.manual).replace("\n", newline))
        os.makedirs(os.path.dirname(os.path.join(top, platform.notices)), exist_ok=True)
        library(components.notices_command, {
            "record": record_of[platform.name], "platform": platform.name, "version": version,
            "program": program, "bom": platform.bom, "link_line": platform.link,
            "sources": packing.sources_archive, "newline": newline, "repository": repository,
            "out": os.path.join(top, platform.notices)})
        if platform.deb:
            # The Debian package of the very program whose suite passed, as the archive holds it.
            done = subprocess.run([
                sys.executable, os.path.join(HERE, "deb.py"),
                "--record", record_of[platform.name], "--program", os.path.join(stage, program),
                "--program-sha256", programs[platform.name][1], "--manual", platform.manual,
                "--licence-file", licence_file, "--licences", packing.licence_policy,
                "--version", version, "--debian-version", packing.debian_version,
                "--architecture", platform.debian_architecture, "--epoch", str(epoch),
                "--changelog", packing.changelog, "--maintainer", packing.maintainer,
                "--homepage", packing.homepage, "--link-line", platform.link,
                "--sources", packing.sources_archive, f"--repository={repository}",
                f"--snapshot-of={packing.snapshot_of}", f"--after={released}",
                "--work", os.path.join(stage_root, f"deb-{platform.name}"),
                "--out", os.path.join(stage_root, platform.deb)],
                capture_output=True, text=True, timeout=600)
            if done.returncode:
                raise Stop(f"{platform.name}: {done.stderr}")

    for platform in packing.platforms:
        archive(platform, os.path.join(stage_root, platform.name), out, epoch)
        program, program_hash = programs[platform.name]
        partial = os.path.join(out, platform.bom + ".tmp")
        library(components.bom_command, {
            "record": record_of[platform.name], "version": version, "program": program,
            "program_sha256": program_hash, "archive": platform.archive,
            "archive_sha256": sha256(os.path.join(out, platform.archive)), "epoch": str(epoch),
            "notices": platform.in_archive(platform.notices), "licence": "MIT",
            "repository": repository, "out": partial})
        os.replace(partial, os.path.join(out, platform.bom))
    os.replace(os.path.join(stage_root, packing.sources_archive),
               os.path.join(out, packing.sources_archive))
    for platform in packing.platforms:
        if platform.deb:
            os.replace(os.path.join(stage_root, platform.deb), os.path.join(out, platform.deb))
    # What built them, for whoever rebuilds the release.
    if packing.buildinfo:
        built = [f for f in packing.release_files if f != packing.buildinfo]
        done = subprocess.run([
            sys.executable, os.path.join(HERE, "buildinfo.py"),
            *[f"--record={r}" for r in every_record],
            *[f"--packages={p}" for p in packing.package_lists],
            "--version", packing.debian_version, "--folder", out,
            *[f"--file={f}" for f in built], "--out", os.path.join(out, packing.buildinfo)],
            capture_output=True, text=True, timeout=600)
        if done.returncode:
            raise Stop(done.stderr)
    shutil.rmtree(stage_root)

    with open(os.path.join(out, "platforms.json.tmp"), "w", encoding="utf-8") as file:
        json.dump([{"platform": p.name, "archive": p.archive, "bom": p.bom}
                   for p in packing.platforms], file)
        file.write("\n")
    os.replace(os.path.join(out, "platforms.json.tmp"), os.path.join(out, "platforms.json"))
    with open(os.path.join(out, "SHA256SUMS.tmp"), "w", encoding="utf-8") as file:
        file.writelines(f"{sha256(os.path.join(out, name))}  {name}\n"
                        for name in packing.release_files)
    os.replace(os.path.join(out, "SHA256SUMS.tmp"), os.path.join(out, "SHA256SUMS"))
    print(f"{out}: {', '.join(packing.release_files)}, SHA256SUMS")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--packing", required=True)
    parser.add_argument("--out")
    parser.add_argument("--table")
    arguments = parser.parse_args()
    packing = Packing(arguments.packing, arguments.table)
    out = os.path.abspath(arguments.out or packing.folder)
    os.makedirs(out, exist_ok=True)
    remove_release_files(out)
    for leftover in ("stage", "behind.txt", "platforms.json"):
        path = os.path.join(out, leftover)
        shutil.rmtree(path) if os.path.isdir(path) else os.path.exists(path) and os.remove(path)
    try:
        pack(packing, out)
    except Stop as stop:
        shutil.rmtree(os.path.join(out, "stage"), ignore_errors=True)
        remove_release_files(out)
        sys.exit(str(stop))


if __name__ == "__main__":
    main()
