"""The demo image build/out/corvane-stub.efi boots through the stub and zorva to the kernel
proper, whose report carries the .cmdline text."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import BDS_FAILED, Boot, Checks, bds_status, out_dir  # noqa: E402
from uki import debug_exit_value  # noqa: E402

CMDLINE = "console=ttyS0"


def main():
    out = out_dir()
    result = Boot(name="demo-uki", esp_files={"EFI/BOOT/BOOTX64.EFI": os.path.join(out, "corvane-stub.efi")},
                  stop_on=[BDS_FAILED], timeout=240).run()
    c = Checks("kernel-start-demo-uki")
    c.expect(not result.timed_out, "the boot ended in time")
    c.expect(bds_status(result) is None, f"the stub did not return (firmware saw {bds_status(result)!r})")
    c.expect(debug_exit_value(result) == 0, f"the kernel proper ended the boot with success (exit {result.exit_code})")
    c.expect(CMDLINE in result.serial, f"the kernel proper's report carries {CMDLINE!r}")
    return c.finish(result)


if __name__ == "__main__":
    sys.exit(main())
