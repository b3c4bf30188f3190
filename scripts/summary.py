#!/usr/bin/python3
"""Says what ran, from the JUnit file that ctest writes of each suite: junit.xml in the folder it
tests (the test presets' outputJUnitFile, or --output-junit junit.xml, which ctest puts there).

    summary.py [--checked NAME]... [--table platforms.json] [--packing DIR]
               [--required required-checks.txt] [--behind behind.txt]
               [--stage 'NAME|RESULT|SUITE|...']... [--not-run 'SUITE=WHY']... SUITE...
    summary.py --passed FOLDER CASE
    summary.py --forget [--table platforms.json] [--packing DIR] SUITE...
    summary.py --failed-cases FOLDER

A SUITE is NAME=FOLDER, or `platforms`: the platforms of the table (cmake/platforms.json unless
given), each as its suite ran in the packing folder's tests, in DIR/PRESET (DIR build/packing of
this checkout unless given). In --required, a word with {platform}, {tarball-platform},
{zip-platform}, {deb-platform} or {debian-architecture}, a suite's name or a check's, stands for
each row of the table that it names. For each suite, its cases passed, failed and skipped, each
skip with its reason; a case that ctest did not run but for a skip of its own (its program
missing, its fixture failed) failed. A suite without results did not run, and counts as failed;
so does a suite named by --checked (`platforms` for each of them) whose folder was configured
without the maintainers' checks, since their absence would otherwise read as green; and so does a
suite that did not run a check that --required names for it ("suite: check check ..." lines),
naming the check. A suite named by --not-run did not run, for the reason given, and counts as
failed (`platforms` there, and among a stage's suites, stands for each platform). Each --stage
comes first, with its result: an exit status, or a sentence saying why it did not run; a stage
that failed while none of its suites' cases did counts as one failure of its own, so that a
failed configure or build is never read as green. The components that --behind
lists, when there are any, follow. Last comes one line, "summary: N passed, N failed, N skipped";
the status is 1 when any failed.

--forget takes away the suites' results of an earlier run, so that none of it passes for this one.
--failed-cases names the cases that failed in one folder, a line each.
--passed exits 0 when the case CASE passed in FOLDER's results, else 1.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

JUNIT = "junit.xml"
CHECKS = "MATRIX_PRINTER_MAINTAINER_CHECKS"
# ctest's own words for a case skipped on purpose; any other case it did not run (its program
# missing, a fixture failed) is a failure.
SKIPPED_ON_PURPOSE = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE=")

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(CHECKOUT, "cmake", "packing"))
from table import required as expand_required  # noqa: E402  pylint: disable=wrong-import-position

# The build folders' caches are CMake's to read; it says each fact on a line.
READER = """cmake_minimum_required(VERSION 3.25)
foreach(folder IN LISTS FOLDERS)
  unset(cache_%(checks)s)
  if(NOT EXISTS ${folder}/CMakeCache.txt)
    message("fact\tno ${folder}/CMakeCache.txt\t${folder}")
    continue()
  endif()
  load_cache(${folder} READ_WITH_PREFIX cache_ %(checks)s)
  if(cache_%(checks)s)
    message("fact\tON\t${folder}")
  else()
    message("fact\tOFF=${cache_%(checks)s}\t${folder}")
  endif()
endforeach()
""" % {"checks": CHECKS}


def ask_cmake(**defines):
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(scratch, "reader.cmake")
        with open(script, "w", encoding="utf-8") as out:
            out.write(READER)
        command = ["cmake"] + [f"-D{key}={value}" for key, value in defines.items()]
        try:
            done = subprocess.run(command + ["-P", script], capture_output=True, text=True,
                                  timeout=120, check=False)
        except OSError as error:
            raise RuntimeError(f"cannot run cmake (Debian package cmake): {error}") from error
    if done.returncode != 0:
        given = " ".join(f"{key}={value}" for key, value in defines.items())
        raise RuntimeError(f"cmake could not read {given}: {done.stderr.strip()}")
    # Only its own lines, not what CMake may warn of.
    return [line[5:] for line in done.stderr.splitlines() if line.startswith("fact\t")]


def expand(suites, table, packing):
    """(name, folder, whether it is one of the platforms) of each suite; in place of the
    platforms, ("platforms", None, why) where their table cannot be read."""
    expanded = []
    for suite in suites:
        if suite != "platforms":
            name, _, folder = suite.partition("=")
            expanded.append((name, folder, False))
            continue
        try:
            with open(table, encoding="utf-8") as file:
                rows = json.load(file)["platforms"]
            expanded += [(row["name"], os.path.join(packing, row["preset"]), True) for row in rows]
        except (OSError, ValueError, KeyError, TypeError) as error:
            expanded.append(("platforms", None, f"no table of platforms in {table}: {error!r}"))
    return expanded


def case_name(testcase):
    # GoogleTest's cases carry their parameter after the test's name: once is enough.
    return testcase.get("name", "").split("  # GetParam() = ")[0]


def skip_reason(testcase, skipped):
    """GoogleTest's reason, the lines between "file:line: Skipped" and "[  SKIPPED ]"; else
    ctest's word and the case's last line of output."""
    lines = (testcase.findtext("system-out") or "").splitlines()
    for start, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for following in lines[start + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                reason.append(following.strip())
            return " ".join(part for part in reason if part) or "(GoogleTest was given no reason)"
    said = [line.strip() for line in lines if line.strip()]
    return skipped.get("message", "") + (f", saying: {said[-1]}" if said else "")


def read_junit(folder):
    """The cases of the folder's JUnit file: (name, outcome, detail), outcome passed, failed or
    skipped. Raises OSError or ValueError, saying why, where there are none to read."""
    path = os.path.join(folder, JUNIT)
    if not os.path.exists(path):
        raise ValueError(f"no {path}")
    try:
        suite = ElementTree.parse(path).getroot()
    except ElementTree.ParseError as error:
        raise ValueError(f"{path} is not XML: {error}") from error
    if suite.tag != "testsuite":
        raise ValueError(f"{path} is not ctest's JUnit: its root is <{suite.tag}>")
    cases = []
    for testcase in suite.iter("testcase"):
        status = testcase.get("status")
        skipped = testcase.find("skipped")
        if status == "run":
            cases.append((case_name(testcase), "passed", ""))
        elif status == "notrun" and skipped is not None and \
                skipped.get("message", "").startswith(SKIPPED_ON_PURPOSE):
            cases.append((case_name(testcase), "skipped", skip_reason(testcase, skipped)))
        elif status == "disabled":
            cases.append((case_name(testcase), "skipped", "disabled (its DISABLED property)"))
        else:
            why = skipped.get("message", "") if skipped is not None else ""
            cases.append((case_name(testcase), "failed",
                          f" (not run: {why})" if status == "notrun" else ""))
    if not cases:
        raise ValueError(f"{path} lists no case")
    return cases


def maintainers_checks(folders):
    """{folder: None when the folder's cache turns the maintainers' checks on, else why not}"""
    try:
        lines = ask_cmake(FOLDERS=";".join(folders)) if folders else []
    except (RuntimeError, subprocess.TimeoutExpired) as error:
        return {folder: f"unread: {error}" for folder in folders}
    found = {}
    for line in lines:
        state, folder = line.split("\t", 1)
        if state == "ON":
            found[folder] = None
        elif state.startswith("OFF="):
            found[folder] = f"{CHECKS}={state[4:]}"
        else:
            found[folder] = state
    return found


def required_checks(path, table):
    """{suite: [check, ...]}, each line's words expanded over the table's platforms; lines for the
    same suite add up."""
    required = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.strip() and not line.startswith("#"):
                name, _, checks = line.partition(":")
                for suite in expand_required([name.strip()], table):
                    required.setdefault(suite, []).extend(expand_required(checks.split(), table))
    return required


def summarize(args):
    suites = expand(args.suites, args.table, args.packing)
    checked = [folder for name, folder, platform in suites if folder is not None and
               (name in args.checked or platform and "platforms" in args.checked)]
    checks = maintainers_checks(checked)
    required = required_checks(args.required, args.table) if args.required else {}
    not_run = dict(given.split("=", 1) for given in args.not_run)
    report = ["What ran:"]
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    failed_suites = set()
    for name, folder, why in suites:
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        details = []
        reason = not_run.get(name, not_run.get("platforms") if why is True else None)
        if reason:
            counts["failed"] += 1
            details.append(f"FAILED: did not run: {reason}")
        elif folder is None:
            counts["failed"] += 1
            details.append(f"FAILED: did not run ({why})")
        else:
            try:
                cases = read_junit(folder)
            except (OSError, ValueError) as error:
                counts["failed"] += 1
                details.append(f"FAILED: did not run ({error})")
                cases = None
            for case, outcome, detail in cases or []:
                counts[outcome] += 1
                if outcome == "failed":
                    details.append(f"FAILED {case}{detail}")
                elif outcome == "skipped":
                    details.append(f"skipped {case}: {detail}")
            seen = {case for case, _, _ in cases or []}
            for check in required.get(name, []) if cases is not None else []:
                if check not in seen:
                    counts["failed"] += 1
                    details.append(f"FAILED: {check} did not run ({folder}/{JUNIT} has no case "
                                   f"of that name: is it still registered?), and "
                                   f"{args.required} requires it of {name}")
            state = checks.get(folder, "unread: cmake said nothing of it")
            if folder in checked and state is not None:
                counts["failed"] += 1
                if state.startswith("unread: "):
                    details.append(f"FAILED: whether {folder} was configured with the "
                                   f"maintainers' checks is unknown ({state[8:]})")
                else:
                    details.append(f"FAILED: {folder} was configured without the maintainers' "
                                   f"checks ({state}), so they did not run")
        if counts["failed"]:
            failed_suites.add("platforms" if why is True else name)
        report.append(f"  {name}: {counts['passed']} passed, {counts['failed']} failed, "
                      f"{counts['skipped']} skipped")
        report += ["    " + detail.replace("\n", "\n      ") for detail in details]
        for outcome, count in counts.items():
            totals[outcome] += count
    report.append("")
    if args.stage:
        stages = ["Stages:"]
        for stage in args.stage:
            name, result, *members = stage.split("|")
            if result == "0":
                stages.append(f"  {name}: passed")
                continue
            said = f"exit status {result}" if result.isdigit() else result
            stages.append(f"  {name}: FAILED ({said})")
            if not failed_suites & set(members):
                totals["failed"] += 1
                stages.append("    no case of its suites failed, so the stage itself counts as "
                              "one failure: its output above says why")
        report = stages + [""] + report
    behind = []
    if args.behind and os.path.exists(args.behind):
        with open(args.behind, encoding="utf-8") as lines:
            behind = [line.rstrip() for line in lines if line.strip()]
    if behind:
        report += ["Linked components behind Debian's newest:"]
        report += [f"  {line}" for line in behind] + [""]
    report.append(f"summary: {totals['passed']} passed, {totals['failed']} failed, "
                  f"{totals['skipped']} skipped")
    print("\n".join(report))
    return 1 if totals["failed"] else 0


def forget(args):
    for _, folder, _ in expand(args.suites, args.table, args.packing):
        if folder is not None and os.path.exists(os.path.join(folder, JUNIT)):
            os.remove(os.path.join(folder, JUNIT))
    return 0


def failed_cases(folder):
    try:
        cases = read_junit(folder)
    except (OSError, ValueError) as error:
        print(f"summary.py: no cases to name: {error}", file=sys.stderr)
        return 1
    for case, outcome, detail in cases:
        if outcome == "failed":
            print(f"{case}{detail}")
    return 0


def passed(folder, case):
    try:
        cases = read_junit(folder)
    except (OSError, ValueError):
        return 1
    return 0 if (case, "passed", "") in cases else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--checked", action="append", default=[], metavar="NAME")
    parser.add_argument("--stage", action="append", default=[], metavar="NAME|RESULT|SUITE|...")
    parser.add_argument("--not-run", action="append", default=[], metavar="SUITE=WHY")
    parser.add_argument("--passed", nargs=2, metavar=("FOLDER", "CASE"))
    parser.add_argument("--table", default=os.path.join(CHECKOUT, "cmake", "platforms.json"))
    parser.add_argument("--packing", default=os.path.join(CHECKOUT, "build", "packing"))
    parser.add_argument("--required")
    parser.add_argument("--behind")
    parser.add_argument("--forget", action="store_true")
    parser.add_argument("--failed-cases", metavar="FOLDER")
    parser.add_argument("suites", nargs="*", metavar="SUITE")
    args = parser.parse_intermixed_args()
    if args.failed_cases:
        return failed_cases(args.failed_cases)
    if args.passed:
        return passed(*args.passed)
    if args.forget:
        return forget(args)
    return summarize(args)


if __name__ == "__main__":
    sys.exit(main())
