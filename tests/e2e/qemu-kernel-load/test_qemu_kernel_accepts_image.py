"""QEMU's own loader accepts the kernel image as -kernel.

QEMU parses the boot-protocol header itself (setup sectors, version, loadflags,
initrd_addr_max, cmdline_size) and refuses an image it cannot use at once, printing an
error and exiting non-zero before the machine runs. An image it accepts is loaded with its
command line and initrd, and the machine starts: QEMU enters the 16-bit setup, a stand-in
that halts, so QEMU keeps running until the time limit, which counts as a pass.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

RUN_SECONDS = 6


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.getcwd(), "out")
    image = os.path.join(out, "zorva")
    if not os.path.isfile(image):
        print(f"FAIL: no kernel image at {image}")
        return 1
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-kernel-load-") as work:
        initrd = os.path.join(work, "initrd")
        with open(initrd, "wb") as f:
            f.write(b"corvane initrd\n" * 64)
        serial = os.path.join(work, "serial.log")
        args = ["qemu-system-x86_64", "-machine", "q35,accel=tcg", "-m", "512",
                "-kernel", image, "-append", "console=ttyS0 nokaslr", "-initrd", initrd,
                "-display", "none", "-serial", f"file:{serial}", "-no-reboot", "-net", "none",
                "-device", "isa-debug-exit,iobase=0xf4,iosize=1"]
        qemu = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        deadline = time.monotonic() + RUN_SECONDS
        while time.monotonic() < deadline and qemu.poll() is None:
            time.sleep(0.1)
        if qemu.poll() is None:
            os.killpg(qemu.pid, signal.SIGTERM)
            try:
                qemu.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(qemu.pid, signal.SIGKILL)
                qemu.wait()
            print(f"PASS: QEMU loaded {image} and ran it for {RUN_SECONDS} s")
            return 0
        output = qemu.stdout.read().decode(errors="replace")
        print(f"FAIL: QEMU exited with status {qemu.returncode} instead of running the image")
        print(output)
        return 1


if __name__ == "__main__":
    sys.exit(main())
