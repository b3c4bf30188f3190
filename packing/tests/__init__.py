"""The checks of what the packing made, as a user receives it, and of the packing's own rules:
unittest modules, each run by ctest through `python3 -m packing.tests NAME` (__main__.py), which
gives them what the packing folder's configure found (GIVEN)."""

import argparse

# What the runner was given: the packing folder, the platform, the tools (set by __main__.py).
GIVEN = argparse.Namespace()
