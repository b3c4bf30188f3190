"""A tarball's relinking advice, followed to the letter, as someone who changes the LGPL library
would: the library files that its notices list copied, unchanged, into a folder of the check's
own; the link command that the notices give run with that folder for <folder>, on the platform
build's objects. The new link's map (read by mapreader.py) must take every one of those files
from the copy, none from where the system keeps them, and the program must be byte for byte the
archive's: else the LGPL's promise that the library can be changed and relinked is not kept."""

import os
import shlex
import shutil
import subprocess
import tarfile
import unittest

from packing.table import PROGRAM, Packing

from . import GIVEN, mapreader

FILES_INTRO = "Put these files of the library, changed as you wish, in one folder:"
COMMAND_INTRO = "and run the link again in the build folder, with that folder first:"


def block_after(text, intro):
    """The indented lines that follow the line INTRO (after one blank line), stripped."""
    lines = text.splitlines()
    if intro not in lines:
        return []
    block = []
    for line in lines[lines.index(intro) + 2:]:
        if not line.startswith("    "):
            break
        block.append(line.strip())
    return block


class Relink(unittest.TestCase):
    """The platform's tarball, relinked as its notices say."""

    def test_relinks_from_the_copy_to_the_same_bytes(self):
        platform = Packing(GIVEN.packing).platform(GIVEN.platform)
        archive = os.path.join(GIVEN.packing, platform.archive)
        with tarfile.open(archive) as tarball:
            notices = tarball.extractfile(platform.in_archive(platform.notices)).read().decode()
            shipped = tarball.extractfile(platform.in_archive(platform.program)).read()
        files = block_after(notices, FILES_INTRO)
        command = block_after(notices, COMMAND_INTRO)
        if not files or not command:
            self.fail(f"{platform.notices} in {archive} gives no library files to put in a "
                      f"folder ('{FILES_INTRO}') or no command to relink with "
                      f"('{COMMAND_INTRO}')")

        copy = os.path.join(GIVEN.work, "library")
        os.makedirs(copy)
        for path in files:
            shutil.copy2(path, copy)
        # The build folder as the advice's reader has it after building: the program's objects.
        relink = os.path.join(GIVEN.work, "build")
        objects = os.path.join("CMakeFiles", f"{PROGRAM}.dir")
        shutil.copytree(os.path.join(platform.build, objects), os.path.join(relink, objects),
                        ignore=lambda folder, names: [
                            n for n in names if not n.endswith(".o")
                            and not os.path.isdir(os.path.join(folder, n))])
        words = [word.replace("<folder>", copy) for word in shlex.split(" ".join(command))]
        try:
            done = subprocess.run(words, cwd=relink, capture_output=True, text=True,
                                  timeout=300, check=False)
        except (OSError, subprocess.TimeoutExpired) as error:
            self.fail(f"the relink command of {archive}'s notices: {error}")
        if done.returncode:
            self.fail(f"the relink command of {archive}'s notices failed ({done.returncode}): "
                      f"{shlex.join(words)}\n{done.stdout}{done.stderr}")

        taken = {entry.path for entry in
                 mapreader.inputs(os.path.join(relink, f"{PROGRAM}.map"), relink)}
        failures = []
        for path in files:
            name = os.path.basename(path)
            if os.path.normpath(path) in taken or os.path.realpath(path) in taken:
                failures.append(f"{name} taken from {path}, not from the copy in {copy}")
            elif os.path.join(copy, name) not in taken:
                failures.append(f"{name} is not in the new link's map at all "
                                f"({os.path.join(copy, name)})")
        with open(os.path.join(relink, PROGRAM), "rb") as file:
            if file.read() != shipped:
                failures.append(f"the program relinked with the library unchanged is not the "
                                f"one in {archive} ({platform.program})")
        if failures:
            self.fail(f"{archive}: following its notices' relinking advice "
                      f"({shlex.join(words)}):\n  " + "\n  ".join(failures))
