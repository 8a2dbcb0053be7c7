"""Helpers shared by the end-to-end test scripts."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from qemu_boot import Boot, Result  # noqa: E402,F401

# A stub log line: "<source path>:<line>@<function>: <message>".
STUB_LINE = re.compile(r"^(?P<file>[\w./-]+\.(?:cpp|h)):(?P<line>\d+)@(?P<func>\w+): (?P<msg>.*)$")
# OVMF's boot manager reports an application that returned an error.
BDS_FAILED = r"BdsDxe: failed to start Boot\d+ .*: (?P<status>[^\n]+)"


def stub_messages(result):
    """The messages of the stub's log lines, without their source prefix, in order."""
    out = []
    for line in result.lines():
        m = STUB_LINE.match(line)
        if m:
            out.append(m.group("msg"))
    return out


def bds_status(result):
    """The status text OVMF printed when a boot option returned an error, or None."""
    m = re.search(BDS_FAILED, result.serial)
    return m.group("status").strip() if m else None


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
