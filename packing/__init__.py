"""The packing: every file a release publishes, made from the programs whose suites passed, and
the summary of what scripts/test ran. Run as `python3 -m packing` with this folder's parent on
PYTHONPATH (packing/README.md)."""
