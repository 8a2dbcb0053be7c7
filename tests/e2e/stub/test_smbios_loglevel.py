"""The SMBIOS OEM string io.corvane.boot.loglevel= sets what the stub prints: a known level
name changes the output, an unknown one is reported and ignored. The boots run in parallel."""

import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import BDS_FAILED, Boot, Checks, out_dir, stub_messages  # noqa: E402
from test_bare_stub import EXPECTED_MESSAGES  # noqa: E402

CASES = [
    # (OEM string value, expected stub messages)
    ("io.corvane.boot.loglevel=crit", []),  # the missing .zorva is reported at "err"
    ("io.corvane.boot.loglevel=Debug", ["Failed to parse log level 'Debug', ignoring."] + EXPECTED_MESSAGES),
]


def boot(value):
    out = out_dir()
    return Boot(name="smbios-loglevel", tpm=False,
                esp_files={"EFI/BOOT/BOOTX64.EFI": os.path.join(out, "corvane-stub-bare.efi")},
                smbios=[f"type=11,value={value}"], stop_on=[BDS_FAILED]).run()


def main():
    with ThreadPoolExecutor(len(CASES)) as pool:
        results = list(pool.map(boot, [v for v, _ in CASES]))
    c = Checks("smbios-loglevel")
    for (value, expected), result in zip(CASES, results):
        c.expect(not result.timed_out, f"{value}: the boot ended in time")
        c.expect(stub_messages(result) == expected, f"{value}: messages {stub_messages(result)!r} == {expected!r}")
    return c.finish(results[-1] if c.failures else None)


if __name__ == "__main__":
    sys.exit(main())
