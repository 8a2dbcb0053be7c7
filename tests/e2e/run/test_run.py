"""./run.sh as a user meets it.

Its options are checked before anything is set up or built: --help, a mistyped option and
an EFI file that does not exist answer at once (from a copy of run.sh whose scripts/setup
and scripts/build only leave a mark). Then five boots through that copy, with the images of
the real build: a damaged file OVMF cannot load and an unsigned stub under Secure Boot end
at once with the firmware's words; the kernel image ends with the kernel proper's success
and exit status 0; an application that reports a failure through the debug-exit port, and
a stub that returns an error to the firmware, end with exit status 1. The last line states
the verdict in words.
Usage: test_run.py BUILD_OUT_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from e2e import Checks, out_dir  # noqa: E402

FAKE_STEP = """#!/bin/sh
echo "$(basename "$0")" >> "$(dirname "$0")/../steps.log"
"""


def copy_of_run_sh(work):
    """A tree with run.sh and the boot scripts; its set-up and build steps only log themselves."""
    tree = os.path.join(work, "tree")
    shutil.copytree(os.path.join(ROOT, "tests", "e2e", "lib"), os.path.join(tree, "tests", "e2e", "lib"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.path.join(ROOT, "tests", "e2e", "boot.py"), os.path.join(tree, "tests", "e2e"))
    shutil.copy(os.path.join(ROOT, "run.sh"), tree)
    os.makedirs(os.path.join(tree, "scripts"))
    for step in ("setup", "build"):
        path = os.path.join(tree, "scripts", step)
        with open(path, "w") as f:
            f.write(FAKE_STEP)
        os.chmod(path, 0o755)
    return tree


def run(tree, args, timeout=600):
    p = subprocess.run([os.path.join(tree, "run.sh")] + args, capture_output=True, text=True, timeout=timeout,
                       cwd=os.path.dirname(tree))
    log = os.path.join(tree, "steps.log")
    steps = open(log).read().split() if os.path.exists(log) else []
    if os.path.exists(log):
        os.unlink(log)
    return p, steps


def last_line(text):
    lines = [line for line in text.split("\n") if line.strip()]
    return lines[-1] if lines else ""


def check_options(c, tree, work):
    p, steps = run(tree, ["--help"])
    c.expect(p.returncode == 0 and "usage: run.sh" in p.stdout and "--firmware" in p.stdout,
             f"--help: usage, status 0 (got {p.returncode}: {p.stdout[:200]!r})")
    c.expect(steps == [], f"--help builds nothing (ran {steps})")

    for args, words in ((["--firmwre", "plain"], "unrecognized arguments: --firmwre plain"),
                        (["--firmware", "bios"], "argument --firmware: invalid choice: 'bios' "
                                                 "(choose from 'plain', 'secboot', 'ia32')"),
                        (["--timeout"], "argument --timeout: expected one argument")):
        p, steps = run(tree, args)
        c.expect(p.returncode == 2 and last_line(p.stderr) == "run.sh: error: " + words,
                 f"{args}: names the mistake (got {p.returncode}: {p.stderr!r})")
        c.expect(steps == [], f"{args}: builds nothing (ran {steps})")

    p, steps = run(tree, ["--efi", "missing.efi"])
    c.expect(p.returncode == 2 and p.stderr == "run.sh: error: missing.efi: no such file\n" and not p.stdout,
             f"--efi missing.efi: one line (got {p.returncode}: {p.stderr!r} {p.stdout!r})")
    c.expect(steps == [], f"--efi missing.efi: builds nothing (ran {steps})")

    # What the build makes is looked for after the build.
    empty = os.path.join(work, "empty-out")
    os.makedirs(empty)
    p, steps = run(tree, ["--zorva", "--out", empty])
    c.expect(p.returncode == 2 and p.stderr == f"run.sh: error: {empty}/zorva: no such file\n",
             f"--zorva without a build output: one line (got {p.returncode}: {p.stderr!r})")
    c.expect(steps == ["setup", "build"], f"--zorva: set up and built first (ran {steps})")


def main():
    out = os.path.abspath(out_dir())
    c = Checks("run")
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-run-") as work:
        tree = copy_of_run_sh(work)
        check_options(c, tree, work)

        damaged = os.path.join(work, "damaged.efi")
        with open(damaged, "wb") as f:
            f.write(b"MZ" + bytes(range(256)) * 16)
        # (arguments, exit status, last line)
        boots = [
            (["--efi", damaged], 1, "==> the firmware could not load the image: Not Found"),
            (["--firmware", "secboot", "--efi", os.path.join(out, "corvane-stub-bare.efi")], 1,
             "==> the firmware could not load the image: Access Denied"),
            (["--efi", os.path.join(out, "corvane-stub-bare.efi")], 1,
             "==> the image returned to the firmware: Not Found"),
            (["--zorva"], 0, "==> the kernel proper ran and reported success (status 0)"),
            (["--efi", os.path.join(out, "probe.efi")], 1,
             "==> the image ended QEMU through the debug-exit port with value 0x10"),
        ]
        # A time limit far beyond a boot: a wrapper that waits for it fails the check.
        common = ["--out", out, "--timeout", "280"]
        with ThreadPoolExecutor(len(boots)) as pool:
            results = list(pool.map(lambda b: run(tree, b[0] + common)[0], boots))
        for (args, status, line), p in zip(boots, results):
            got = last_line(p.stdout)
            ok = c.expect(p.returncode == status and got == line,
                          f"{' '.join(args)}: status {status}, {line!r} (got {p.returncode}, {got!r})")
            if not ok:
                print(p.stdout[-3000:], p.stderr[-2000:])
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
