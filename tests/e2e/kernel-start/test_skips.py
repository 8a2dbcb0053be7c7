"""The Secure Boot scripts, where they cannot sign (no sbsign on PATH), exit as skipped
(e2e.SKIPPED, which ctest reports as such) instead of passing.
Usage: test_skips.py BUILD_OUT_DIR"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from e2e import SKIPPED, Checks, out_dir  # noqa: E402

SCRIPTS = {"test_secure_boot.py": "kernel-start-secure-boot", "test_shim_lock.py": "kernel-start-shim-lock"}


def main():
    out = out_dir()
    c = Checks("kernel-start-skips")
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-nopath-") as empty:
        for script, name in SCRIPTS.items():
            p = subprocess.run([sys.executable, os.path.join(HERE, script), out], capture_output=True, text=True,
                               env=dict(os.environ, PATH=empty), timeout=60)
            c.expect(p.returncode == SKIPPED and p.stdout == f"{name}: skipped (no snakeoil key or sbsign)\n",
                     f"{script} without sbsign: skipped (got {p.returncode}: {p.stdout!r} {p.stderr[-500:]!r})")
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
