#!/usr/bin/python3
"""Follows an archive's relinking advice literally, as someone who changes the LGPL library would.

  check-relink.py --archive TARBALL --program-in-archive PATH --notices-in-archive PATH
                  --build DIR --work DIR

Copies the library files that the notices list into a folder of WORK, unchanged; runs the link
command that the notices give, with that folder for <folder>, on the build folder's objects; and
requires the new link's map to take every one of those files from the copy, none from where the
system keeps it, and the program to be byte for byte the archive's.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile

FILES_INTRO = "Put these files of the library, changed as you wish, in one folder:"
COMMAND_INTRO = "and run the link again in the build folder, with that folder first:"


def block_after(text, intro):
    """The indented lines that follow the line INTRO (after one blank line), stripped."""
    lines = text.splitlines()
    if intro not in lines:
        return None
    block = []
    for line in lines[lines.index(intro) + 2:]:
        if not line.startswith("    "):
            break
        block.append(line.strip())
    return block


def taken_files(map_path):
    """The files a GNU ld map says went in, read here, not by the packing's reader: each archive
    whose members are listed, each object LOADed."""
    taken = set()
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            found = re.fullmatch(r"([^ ]+)\([^ ()]+\)|LOAD ([^ ]+\.(?:o|obj))", line.rstrip("\n"))
            if found:
                taken.add(found.group(1) or found.group(2))
    return taken


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--archive", "--program-in-archive", "--notices-in-archive", "--build",
                   "--work"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args()
    shutil.rmtree(arguments.work, ignore_errors=True)
    with tarfile.open(arguments.archive) as archive:
        notices = archive.extractfile(arguments.notices_in_archive).read().decode()
        shipped = archive.extractfile(arguments.program_in_archive).read()
    files = block_after(notices, FILES_INTRO)
    command = block_after(notices, COMMAND_INTRO)
    if not files or not command:
        sys.exit(f"{arguments.notices_in_archive} in {arguments.archive} gives no library files "
                 f"to put in a folder ('{FILES_INTRO}') or no command to relink with "
                 f"('{COMMAND_INTRO}')")

    copy = os.path.join(arguments.work, "library")
    os.makedirs(copy)
    for path in files:
        shutil.copy2(path, copy)
    # The build folder as the advice's reader has it after building: the program's objects.
    relink = os.path.join(arguments.work, "build")
    objects = os.path.join("CMakeFiles", "matrix-printer.dir")
    shutil.copytree(os.path.join(arguments.build, objects), os.path.join(relink, objects),
                    ignore=lambda folder, names: [n for n in names if not n.endswith(".o")
                                                  and not os.path.isdir(os.path.join(folder, n))])
    words = [word.replace("<folder>", copy) for word in shlex.split(" ".join(command))]
    done = subprocess.run(words, cwd=relink, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        sys.exit(f"the relink command of {arguments.archive}'s notices failed "
                 f"({done.returncode}): {shlex.join(words)}\n{done.stderr}")

    failures = []
    taken = {os.path.normpath(os.path.join(relink, path)) for path in
             taken_files(os.path.join(relink, "matrix-printer.map"))}
    for path in files:
        name = os.path.basename(path)
        if os.path.normpath(path) in taken or os.path.realpath(path) in taken:
            failures.append(f"{name} taken from {path}, not from the copy in {copy}")
        elif os.path.join(copy, name) not in taken:
            failures.append(f"{name} is not in the new link's map at all "
                            f"({os.path.join(copy, name)})")
    with open(os.path.join(relink, "matrix-printer"), "rb") as file:
        if file.read() != shipped:
            failures.append(f"the program relinked with the library unchanged is not the one in "
                            f"{arguments.archive} ({arguments.program_in_archive})")
    if failures:
        sys.exit(f"{arguments.archive}: following its notices' relinking advice "
                 f"({shlex.join(words)}):\n  " + "\n  ".join(failures))
    print(f"{arguments.archive}: relinked as its notices say, with {', '.join(files)} from "
          f"{copy}: each taken from the copy, and the program's very bytes")
    shutil.rmtree(arguments.work)


if __name__ == "__main__":
    main()
