"""What stops the packing, and the one way it runs other programs."""

import subprocess


class Stop(Exception):
    """A refusal, with what to say: nothing is packed, and nothing of an earlier packing is left."""


def run(command, text=True, **options):
    """COMMAND's standard output (bytes without TEXT); stops, with what it said, when it fails,
    times out or cannot be started. Ten minutes unless a TIMEOUT option says otherwise; other
    options are subprocess.run's."""
    options.setdefault("timeout", 600)
    try:
        done = subprocess.run(command, capture_output=True, text=text, check=False, **options)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise Stop(f"{' '.join(command)}: {error}") from None
    if done.returncode:
        said = done.stdout + done.stderr if text else \
            (done.stdout + done.stderr).decode(errors="replace")
        raise Stop(f"{' '.join(command)} failed ({done.returncode}):\n{said}")
    return done.stdout
