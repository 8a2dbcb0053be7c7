"""Unified images for the kernel-start boots, assembled with the build's own ukify."""

import os
import subprocess


# What the stub appends under QEMU: COM1 carries the firmware's console and a graphics
# output exists (the standard VGA, even with -display none).
CONSOLE_EXTRAS = " console=uart,io,0x3f8 console=tty0"


def make_uki(out, work, name, zorva, cmdline=None, initrd=None, extra=()):
    """Writes work/name.efi: the bare stub with .zorva = zorva, and .cmdline / .initrd when given."""
    args = [os.path.join(out, "ukify"), "--stub", os.path.join(out, "corvane-stub-bare.efi")]
    if cmdline is not None:
        path = os.path.join(work, name + ".cmdline")
        with open(path, "w") as f:
            f.write(cmdline)
        args += ["--section", ".cmdline=" + path]
    if initrd is not None:
        path = os.path.join(work, name + ".initrd")
        with open(path, "wb") as f:
            f.write(initrd)
        args += ["--section", ".initrd=" + path]
    for section, path in extra:
        args += ["--section", f"{section}={path}"]
    args += ["--section", ".zorva=" + zorva]
    image = os.path.join(work, name + ".efi")
    subprocess.run(args + ["-o", image], check=True)
    return image


def probe_lines(result):
    """The probe's report lines, without the "PROBE " prefix."""
    return [line[len("PROBE "):] for line in result.lines() if line.startswith("PROBE ")]


def debug_exit_value(result):
    """The value written to isa-debug-exit, or None."""
    code = result.exit_code
    return (code - 1) // 2 if code > 0 and code % 2 else None
