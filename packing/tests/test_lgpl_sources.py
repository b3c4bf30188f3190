"""The archive of the LGPL sources, as whoever takes up the LGPL's offer gets it (ctest
packing.lgpl-sources): exactly the Debian sources whose code the link records say was linked
under the LGPL, each .dsc with every file it lists, whole by its checksums, unpacking with
dpkg-source -x; nothing outside the archive's one folder."""

import hashlib
import json
import os
import re
import subprocess
import tarfile
import unittest

from debian.deb822 import Dsc

from packing.table import Packing

from . import GIVEN
from .offer import is_lgpl


class LgplSources(unittest.TestCase):
    def test_the_archive_holds_each_lgpl_source_whole(self):
        packing = Packing(GIVEN.packing)
        wanted = set()
        for platform in packing.platforms:
            with open(platform.record, encoding="utf-8") as file:
                for component in json.load(file)["components"]:
                    if is_lgpl(component):
                        wanted.update(f"{c['source']}_{re.sub(r'^[0-9]+:', '', c['version'])}.dsc"
                                      for c in component["code"])
        self.assertTrue(wanted, "no program links code under the LGPL: the check has nothing "
                        "to hold the archive to")
        path = os.path.join(packing.folder, packing.sources_archive)
        top = packing.sources_archive.removesuffix(".tar")
        with tarfile.open(path) as archive:
            names = archive.getnames()
            self.assertEqual([n for n in names if n != top and (not n.startswith(top + "/")
                                                                 or "/" in n[len(top) + 1:])],
                             [], f"files outside its folder {top}/")
            # Names were held to the one folder above; Debian 12's Python has no filters yet.
            if hasattr(tarfile, "data_filter"):
                archive.extractall(GIVEN.work, filter="data")
            else:
                archive.extractall(GIVEN.work)
        folder = os.path.join(GIVEN.work, top)
        os.makedirs(os.path.join(GIVEN.work, "unpacked"))
        held = {name for name in os.listdir(folder) if name.endswith(".dsc")}
        self.assertEqual(held, wanted, "the .dsc files, against the LGPL sources the records name")
        for name in sorted(held):
            with self.subTest(source=name):
                with open(os.path.join(folder, name), "rb") as file:
                    listed = Dsc(file).get("Checksums-Sha256", [])
                self.assertTrue(listed, f"{name} lists no file")
                for entry in listed:
                    self.assertTrue(os.path.isfile(os.path.join(folder, entry["name"])),
                                    f"{name} lists {entry['name']}, which the archive lacks")
                    with open(os.path.join(folder, entry["name"]), "rb") as file:
                        self.assertEqual(hashlib.sha256(file.read()).hexdigest(),
                                         entry["sha256"], f"{entry['name']}, as {name} lists it")
                unpacked = subprocess.run(
                    ["dpkg-source", "--no-copy", "-x", name,
                     os.path.join(GIVEN.work, "unpacked", name)], cwd=folder,
                    capture_output=True, text=True, timeout=600, check=False)
                self.assertEqual(unpacked.returncode, 0, f"dpkg-source -x {name}: "
                                 f"{unpacked.stderr}")
