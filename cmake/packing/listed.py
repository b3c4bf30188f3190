#!/usr/bin/python3
"""Whether our package lists install every Debian package whose files a program links.

  listed.py --record RECORD... --packages FILE...

A linked package must be in the closure, over Depends and Pre-Depends as the .buildinfo takes it,
of the essential packages, build-essential and the packages the FILEs (scripts/packages/*) name:
else a fresh machine set up by those lists could not build the program. Stops naming each one
that is not, the file it owns, and the lists to name it in.
"""

import argparse

from buildinfo import closure, installed_packages
from components import fail, read_record, run


def check(arguments):
    """Stops, naming them, when the ARGUMENTS.record link records name a package that the
    ARGUMENTS.packages lists do not install."""
    build_architecture = run(["dpkg", "--print-architecture"]).strip()
    packages, providers = installed_packages()
    wanted = sorted(name for name, found in packages.items() if any(p["essential"] for p in found))
    wanted.append("build-essential")
    for path in arguments.packages:
        with open(path, encoding="utf-8") as file:
            wanted += file.read().split()
    installed = {entry.partition(" ")[0] for entry in closure(wanted, packages, providers)}
    missing = []
    for path in arguments.record:
        for component in read_record(path)["components"]:
            architecture = component["architecture"]
            name = component["package"]
            if architecture not in (build_architecture, "all"):
                name = f"{name}:{architecture}"
            if name not in installed:
                missing.append(f"{name} (which owns {component['linked'][0]['location']})")
    if missing:
        fail("the programs link Debian packages that the package lists ("
             + ", ".join(arguments.packages) + ") do not install, so a machine set up by them "
             "could not build the programs:\n  " + "\n  ".join(sorted(set(missing)))
             + "\nName each in scripts/packages/program (the program's suite needs it) or "
             "scripts/packages/maintainer (only the packing's platforms do).")
    print("every linked package is installed by " + ", ".join(arguments.packages))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--record", action="append", required=True)
    parser.add_argument("--packages", action="append", required=True)
    check(parser.parse_args())


if __name__ == "__main__":
    main()
