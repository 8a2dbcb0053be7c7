"""Helpers shared by the end-to-end test scripts."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from qemu_boot import Boot, Result  # noqa: E402,F401

# A stub log line: "<source path>:<line>@<function>: <message>".
STUB_LINE = re.compile(r"^(?P<file>[\w./-]+\.(?:cpp|h)):(?P<line>\d+)@(?P<func>\w+): (?P<msg>.*)$")
# OVMF's boot manager gives up on the boot option of our ESP, the machine's only hard disk:
# it could not load the image ("failed to load": a damaged file, or Secure Boot's "Access
# Denied"), or the image returned an error ("failed to start"). The line of the empty DVD
# drive ("failed to load Boot0001 ... DVD-ROM ...: Not Found") comes on every boot and is not
# ours; the whole line must be there, so a status still being written is never cut short.
BDS_FAILED = (r'BdsDxe: failed to (?P<step>load|start) Boot[0-9A-Fa-f]{4} "[^"\n]*HARDDISK[^"\n]*" '
              r'from \S+: (?P<status>[^\n]+)\n')


# The exit status of a test that cannot run here; ctest reports it as skipped.
SKIPPED = 77


def skip(name, why):
    """Ends a test that cannot run here, as skipped."""
    print(f"{name}: skipped ({why})")
    sys.exit(SKIPPED)


def stub_messages(result):
    """The messages of the stub's log lines, without their source prefix, in order."""
    out = []
    for line in result.lines():
        m = STUB_LINE.match(line)
        if m:
            out.append(m.group("msg"))
    return out


def bds_failure(result):
    """("load" or "start", the status text) of OVMF's first give-up on our ESP's boot option, or None."""
    m = re.search(BDS_FAILED, result.serial)
    return (m.group("step"), m.group("status").strip()) if m else None


def bds_status(result):
    """The status text OVMF printed when it could not load or start the image, or None."""
    failure = bds_failure(result)
    return failure[1] if failure else None


class Checks:
    """Collects failed expectations and prints them with the serial log at the end."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)
        return cond

    def finish(self, result=None):
        if not self.failures:
            print(f"{self.name}: ok")
            return 0
        print(f"{self.name}: FAILED")
        for f in self.failures:
            print(f"  - {f}")
        if result is not None:
            print("---- serial ----")
            print(result.serial)
            print("---- end ----")
        return 1


def out_dir():
    if len(sys.argv) < 2:
        sys.exit("usage: test.py BUILD_OUT_DIR")
    return sys.argv[1]
