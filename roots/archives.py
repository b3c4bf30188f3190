#!/usr/bin/python3
"""This machine's Debian archives, as mmdebstrap's sources of a release's root.

  apt-get indextargets 'Identifier: Packages' 'Origin: Debian' |
      archives.py WHO THIS-RELEASE CODENAME FOLDER

Reads the index targets apt resolved this machine's sources to (deb822, on stdin) and writes
FOLDER/point-release.sources, the archives of THIS-RELEASE under CODENAME's suite, and
FOLDER/updates.sources, those of its -updates and -security suites under CODENAME's: another
release comes from the same archives. Stops, saying so after WHO (the script that asked), when
this machine's apt has no archive for one of them.
"""

import sys

from debian.deb822 import Deb822

FILES = {"point-release": [""], "updates": ["-updates", "-security"]}


def main():
    who, this_release, codename, folder = sys.argv[1:]
    found = {}
    for target in Deb822.iter_paragraphs(sys.stdin):
        components = found.setdefault((target["Release"], target["Repo-URI"]), [])
        if target["Component"] not in components:
            components.append(target["Component"])
    for name, suffixes in FILES.items():
        with open(f"{folder}/{name}.sources", "w", encoding="utf-8") as out:
            for suffix in suffixes:
                uris = [(uri, components) for (release, uri), components in found.items()
                        if release == this_release + suffix]
                if not uris:
                    sys.exit(f"{who}: this machine's apt has no Debian archive for "
                             f"{this_release + suffix} (add it to /etc/apt/sources.list.d/ and "
                             "run apt-get update)")
                for uri, components in uris:
                    paragraph = Deb822({"Types": "deb", "URIs": uri, "Suites": codename + suffix,
                                        "Components": " ".join(components)})
                    out.write(paragraph.dump() + "\n")


if __name__ == "__main__":
    main()
