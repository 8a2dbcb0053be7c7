"""Unified images for the kernel-start boots, assembled with the build's own ukify, and their signing."""

import os
import subprocess


# The snakeoil key and certificate of the Secure Boot firmware: images signed with them pass db.
KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"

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


def unlocked_key(work):
    """work/db.key: the snakeoil private key without its passphrase, as sbsign takes it."""
    key = os.path.join(work, "db.key")
    subprocess.run(["openssl", "pkey", "-in", KEY, "-passin", "pass:snakeoil", "-out", key], check=True)
    os.chmod(key, 0o600)
    return key


def sign(key, image, signed):
    """Writes signed: image signed with key and the snakeoil certificate."""
    subprocess.run(["sbsign", "--key", key, "--cert", CERT, "--output", signed, image], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return signed
