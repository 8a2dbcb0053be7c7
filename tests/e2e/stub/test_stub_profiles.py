"""Arguments from the UEFI shell choose the profile of a unified image: the shell's
startup.nsh starts the image with "@N ..." and the stub locates that profile's sections.
The image's base group has no .zorva; profile 1 has one and profile 2 has none, so the
profile chosen shows in what the stub reports. With the log level at debug the console
detection shows that the boot went past the section table. The boots run in parallel."""

import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from e2e import Boot, Checks, out_dir, stub_messages  # noqa: E402

DONE = "corvane-e2e-startup-done"
SERIAL_CONSOLE = "Appending console=uart,io,0x3f8 to kernel command line."
HAS_CONSOLE = "Kernel command line already contains console=, not adding one."
LACKS_ZORVA = "Image lacks .zorva section."
NO_PROFILE = "Unable to locate embedded per-profile PE sections: Not found"

VIRTIO_CONSOLE = "Appending console=hvc0 to kernel command line."
# A transitional VirtIO console answers 1af4:1003 (a modern-only one would be 1af4:1043).
MODERN_VIRTIO_DEVICE = ["-device", "virtio-serial-pci,disable-legacy=on"]
VIRTIO_LEGACY_DEVICE = ["-device", "virtio-serial-pci,disable-legacy=off"]

CASES = [
    # (image, arguments, extra QEMU arguments, messages that must appear, messages that must not)
    ("profiles", "@1 quiet", [], [SERIAL_CONSOLE], [LACKS_ZORVA, NO_PROFILE, VIRTIO_CONSOLE]),
    ("profiles", "@2", [], [LACKS_ZORVA], [SERIAL_CONSOLE, NO_PROFILE]),
    ("profiles", "@1 console=ttyS0", [], [HAS_CONSOLE], [SERIAL_CONSOLE, LACKS_ZORVA]),
    ("profiles", "@1", VIRTIO_LEGACY_DEVICE, [SERIAL_CONSOLE, VIRTIO_CONSOLE], [LACKS_ZORVA]),
    ("profiles", "@1", MODERN_VIRTIO_DEVICE, [SERIAL_CONSOLE], [VIRTIO_CONSOLE]),
    ("plain", "@3", [], [NO_PROFILE], [SERIAL_CONSOLE, LACKS_ZORVA]),
]


def build_images(out, work):
    def write(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    ukify = os.path.join(out, "ukify")
    stub = os.path.join(out, "corvane-stub-bare.efi")
    kernel = write("zorva.bin", b"MZ not a kernel image yet\n")
    osrel = write("os-release", b"ID=corvane\n")
    images = {
        "profiles": [
            "--section", f".osrel={osrel}",
            "--profile", write("p0", b"ID=default\n"),
            "--profile", write("p1", b"ID=one\n"), "--section", f".zorva={kernel}",
            "--section", f".cmdline={write('c1', b'profile=one')}",
            "--profile", write("p2", b"ID=two\n"), "--section", f".cmdline={write('c2', b'profile=two')}",
        ],
        "plain": ["--section", f".osrel={osrel}", "--section", f".zorva={kernel}"],
    }
    paths = {}
    for name, args in images.items():
        paths[name] = os.path.join(work, f"{name}.efi")
        subprocess.run([ukify, "--stub", stub, *args, "-o", paths[name]], check=True)
    return paths


def boot(case, images):
    image, arguments, extra, _, _ = case
    # No default boot file: OVMF's built-in shell runs startup.nsh, which starts the image
    # with its command line as load options and shell arguments, then shuts down.
    script = f"fs0:\r\nfs0:\\uki.efi {arguments}\r\necho {DONE}\r\nreset -s\r\n"
    return Boot(name="stub-profiles", tpm=False,
                esp_files={"uki.efi": images[image], "startup.nsh": script.encode()},
                smbios=["type=11,value=io.corvane.boot.loglevel=debug"],
                extra_args=extra, stop_on=[DONE], timeout=120).run()


def main():
    out = out_dir()
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-ukis-") as work:
        images = build_images(out, work)
        with ThreadPoolExecutor(len(CASES)) as pool:
            results = list(pool.map(lambda c: boot(c, images), CASES))
    c = Checks("stub-profiles")
    failed = None
    for case, result in zip(CASES, results):
        image, arguments, extra, present, absent = case
        arguments = f"{arguments} {' '.join(extra)}".strip()
        msgs = stub_messages(result)
        ok = c.expect(not result.timed_out and DONE in result.serial, f"{image} {arguments!r}: the stub returned to the shell")
        for m in present:
            ok &= c.expect(m in msgs, f"{image} {arguments!r}: {m!r} printed")
        for m in absent:
            ok &= c.expect(m not in msgs, f"{image} {arguments!r}: {m!r} not printed")
        if not ok and failed is None:
            failed = result
    return c.finish(failed)


if __name__ == "__main__":
    sys.exit(main())
