#!/usr/bin/python3
"""A platform's whole suite, as one test of the packing folder.

  suite.py --packing DIR --platform NAME [--table FILE]

Runs ctest in the platform's own folder (DIR/PRESET) with the options of the platform's test
preset in CMakePresets.json (not `ctest --preset`, which runs the preset's own folder whatever
folder it is given), its results kept there as JUnit for scripts/test's summary. When it passes,
the folder records the SHA-256 of the program it passed for (suite-passed.sha256), which pack.py
requires of the program it packs; when it fails, it names the failing cases, and the record is
gone.
"""

import argparse
import glob
import hashlib
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from table import Packing  # noqa: E402

# A test preset's settings, as ctest's options.
OPTIONS = {
    ("output", "outputOnFailure"): lambda value: ["--output-on-failure"] if value else [],
    ("output", "outputJUnitFile"): lambda value: ["--output-junit", value],
    ("execution", "noTestsAction"): lambda value: [f"--no-tests={value}"],
    ("execution", "jobs"): lambda value: ["--parallel", str(value)],
    ("execution", "timeout"): lambda value: ["--timeout", str(value)],
    ("execution", "scheduleRandom"): lambda value: ["--schedule-random"] if value else [],
}


def preset_options(source, name):
    """ctest's options for the test preset NAME, its inherited settings included; stops, naming
    it, at a setting this does not know how to give ctest."""
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as file:
        presets = {p["name"]: p for p in json.load(file)["testPresets"]}
    if name not in presets:
        sys.exit(f"CMakePresets.json has no test preset {name}, whose folder's suite this runs")
    settings = {}

    def gather(preset):
        parents = preset.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            gather(presets[parent])
        for group in ("output", "execution"):
            settings.update({(group, k): v for k, v in preset.get(group, {}).items()})
    gather(presets[name])
    options = []
    for key, value in sorted(settings.items()):
        if key not in OPTIONS:
            sys.exit(f"the test preset {name} sets {'.'.join(key)}, which {__file__} does not "
                     "pass to ctest: add it to OPTIONS")
        options += OPTIONS[key](value)
    return options, settings.get(("output", "outputJUnitFile"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--packing", required=True)
    parser.add_argument("--platform", required=True)
    parser.add_argument("--table")
    arguments = parser.parse_args()
    packing = Packing(arguments.packing, arguments.table)
    platform = packing.platform(arguments.platform)
    build = platform.build
    record = os.path.join(build, "suite-passed.sha256")
    if os.path.exists(record):
        os.remove(record)
    programs = glob.glob(os.path.join(build, "matrix-printer")) + \
        glob.glob(os.path.join(build, "matrix-printer.exe"))
    if len(programs) != 1:
        sys.exit(f"{build} holds {len(programs)} programs, not one: {programs}")
    with open(programs[0], "rb") as file:
        hash_ = hashlib.sha256(file.read()).hexdigest()
    options, junit = preset_options(packing.source, platform.preset)
    if not junit:
        sys.exit(f"the test preset {platform.preset} writes no JUnit file (outputJUnitFile), "
                 "which scripts/test's summary reads")
    if os.path.exists(os.path.join(build, junit)):
        os.remove(os.path.join(build, junit))
    done = subprocess.run(["ctest", "--test-dir", build, *options], timeout=5400)
    if done.returncode:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts"))
        from summary import read_junit  # pylint: disable=import-outside-toplevel
        try:
            cases = [f"{case}{detail}" for case, outcome, detail in read_junit(build)
                     if outcome == "failed"]
        except (OSError, ValueError) as error:
            cases = [f"(no case named; ctest: {done.returncode}) {error}"]
        sys.exit(f"The {platform.name} suite ({build}) failed, so nothing was packed. Failing "
                 "cases:\n  " + "\n  ".join(cases or [f"(none named; ctest: {done.returncode})"]))
    with open(record, "w", encoding="utf-8") as file:
        file.write(hash_)
    print(f"{platform.name}: the suite passed for {programs[0]} (SHA-256 {hash_})")


if __name__ == "__main__":
    main()
