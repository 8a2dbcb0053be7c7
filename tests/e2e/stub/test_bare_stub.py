"""OVMF starts the bare stub (no payload sections) as the default boot file; the stub
prints what it found and returns an error to the firmware."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import BDS_FAILED, Boot, Checks, bds_status, out_dir, stub_messages  # noqa: E402

# What the stub prints with nothing but its own sections, in order.
EXPECTED_MESSAGES = [
    "Image lacks .zorva section.",
]
EXPECTED_STATUS = "Not Found"


def main():
    out = out_dir()
    boot = Boot(name="bare-stub",
                esp_files={"EFI/BOOT/BOOTX64.EFI": os.path.join(out, "corvane-stub-bare.efi")},
                stop_on=[BDS_FAILED])
    result = boot.run()
    c = Checks("bare-stub")
    c.expect(not result.timed_out, "the boot ended in time")
    c.expect(bds_status(result) == EXPECTED_STATUS,
             f"firmware saw status {EXPECTED_STATUS!r} (saw {bds_status(result)!r})")
    c.expect(stub_messages(result) == EXPECTED_MESSAGES,
             f"stub messages {stub_messages(result)!r} == {EXPECTED_MESSAGES!r}")
    return c.finish(result)


if __name__ == "__main__":
    sys.exit(main())
