"""Runs one end-to-end script with a temporary folder of its own (TMPDIR), and fails it when
the script leaves anything there: every test removes what it made.

  run_clean.py SCRIPT ARGS...

The script's exit status passes through (77, skipped, included). With E2E_KEEP set, boots
that failed keep their folders on purpose: then the folder stays and is named.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import SKIPPED  # noqa: E402


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: run_clean.py SCRIPT ARGS...")
    # Short, under the system's temporary folder: swtpm's socket path must stay short.
    tmp = tempfile.mkdtemp(prefix="corvane-t-")
    status = subprocess.call([sys.executable] + sys.argv[1:], env=dict(os.environ, TMPDIR=tmp))
    left = sorted(os.listdir(tmp))
    if os.environ.get("E2E_KEEP") and left:
        print(f"run_clean: kept {tmp} (E2E_KEEP)")
        return status
    shutil.rmtree(tmp, ignore_errors=True)
    if left and status != SKIPPED:
        print(f"run_clean: the test left {', '.join(left)} in its temporary folder")
        status = status or 1
    return status


if __name__ == "__main__":
    sys.exit(main())
