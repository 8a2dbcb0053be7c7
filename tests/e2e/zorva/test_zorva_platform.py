"""What zorva learns from the platform and hands to the kernel proper, on x64 OVMF: the
frame buffer of the std-VGA graphics output (and the mode video=efifb: asks for), the
std-VGA option ROM as a setup_data node, the Secure Boot state with and without the
snakeoil keys, and bus mastering switched off on a PCIe root port by
efi=disable_early_pci_dma. Also the stub's splash: a screendump while the kernel proper
holds the machine shows the picture at the centre of the screen."""

import os
import shutil
import struct
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from zorva_e2e import Boot, Checks, Report, check_kernel_report, in_ram, launcher_cfg, out_dir, run_parallel  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "kernel-start"))
from uki import KEY, make_uki, sign, unlocked_key  # noqa: E402

SECUREBOOT_DISABLED, SECUREBOOT_ENABLED = 2, 3
STD_VGA = (0x1234, 0x1111)
ROOT_PORT_DEVFN = 0x1c << 3
PCI_COMMAND_BUS_MASTER = 0x4
BGR_COLORS = (8, 16, 8, 8, 8, 0, 8, 24)  # size and position of red, green, blue, reserved
KERNEL_WINDOW = 0xffffffff80000000       # where the kernel proper runs


def splash_bmp(width, height):
    """A 24-bit bottom-up BMP with a pattern that shows any misplaced or swapped pixel;
    returns the file and its rows top-down as (r, g, b) tuples."""
    rows = [[((x * 4) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff) for x in range(width)] for y in range(height)]
    stride = (width * 3 + 3) & ~3
    data = b""
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        data += line + b"\0" * (stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + data, rows


def read_ppm(path):
    """QEMU's screendump (binary PPM): width, height and the RGB bytes."""
    with open(path, "rb") as f:
        blob = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while blob[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), blob[pos + 1:]


def watch_splash(pixels, dump, seen, timeout=120):
    """A boot's monitor: screendumps until the picture stands at the centre, then waits for
    the kernel proper to hold the processor (halted in its own window, after its report)
    and ends the boot. seen["match"] tells whether the picture was found."""

    def check(qmp):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not seen.get("match"):
            qmp.command("screendump", filename=dump)
            w, h, rgb = read_ppm(dump)
            seen["size"] = (w, h)
            seen["match"] = not misplaced(pixels, w, h, rgb)
            if not seen["match"]:
                time.sleep(0.3)
        while time.monotonic() < deadline:
            _, _, rip, halted = qmp.registers()
            if halted and rip is not None and rip >= KERNEL_WINDOW:
                break
            time.sleep(0.2)
        try:
            qmp.command("quit")
        except (EOFError, OSError):
            pass  # QEMU may close the connection before it answers
    return check


def misplaced(pixels, w, h, rgb):
    """Pixels of the picture that the screen does not show at its centre."""
    ph, pw = len(pixels), len(pixels[0])
    x0, y0 = (w - pw) // 2, (h - ph) // 2
    if x0 < 0 or y0 < 0:
        return [(0, 0)]
    return [(x, y) for y in range(ph) for x in range(pw)
            if tuple(rgb[3 * ((y0 + y) * w + x0 + x):3 * ((y0 + y) * w + x0 + x) + 3]) != pixels[y][x]]


def make_splash_uki(out, work, cmdline, splash):
    path = os.path.join(work, "splash.bmp")
    with open(path, "wb") as f:
        f.write(splash)
    return make_uki(out, work, "splash", os.path.join(out, "zorva"), cmdline=cmdline, extra=[(".splash", path)])


def signed_copy(work, image):
    return sign(unlocked_key(work), image, os.path.join(work, "zorva-signed.efi"))


def check_screen(c, label, r, width, height):
    c.expect(r.num("screen_orig_video_isVGA") == 0x70, f"{label}: an EFI frame buffer (isVGA {r.get('screen_orig_video_isVGA')})")
    c.expect((r.num("screen_lfb_width"), r.num("screen_lfb_height")) == (width, height),
             f"{label}: {r.get('screen_lfb_width')}x{r.get('screen_lfb_height')} == {width}x{height}")
    c.expect(r.num("screen_lfb_depth") == 32 and r.num("screen_lfb_linelength") == width * 4,
             f"{label}: 32 bpp, {width * 4} bytes a line (depth {r.get('screen_lfb_depth')}, "
             f"line {r.get('screen_lfb_linelength')})")
    colors = r.rows("screen_colors")
    c.expect(colors == [BGR_COLORS], f"{label}: BGR pixels {colors} == {BGR_COLORS}")
    c.expect(r.num("screen_lfb_size") == height * width * 4, f"{label}: frame buffer size {r.get('screen_lfb_size')}")
    base = r.num("screen_lfb_base")
    c.expect(bool(base) and not in_ram(r.rows("e820"), base, 1), f"{label}: frame buffer {base and hex(base)} lies outside RAM")
    c.expect(r.num("screen_capabilities") & 1 and r.num("screen_pages") == 1, f"{label}: capabilities and pages")


def run(work):
    out = out_dir()
    zorva = os.path.join(out, "zorva")
    launcher = os.path.join(out, "launcher-x64.efi")

    def launcher_boot(name, options, **kw):
        return Boot(name=name, esp_files={"EFI/BOOT/BOOTX64.EFI": launcher, "zorva.efi": zorva,
                                          "launcher.cfg": launcher_cfg(options=options)}, **kw)

    # The ESP on a virtio disk behind a PCIe root port at 00:1c.0: its driver makes the
    # firmware switch bus mastering on at the port.
    behind_port = dict(extra_args=["-device", "pcie-root-port,id=rp1,bus=pcie.0,chassis=1,addr=0x1c"],
                       esp_device="virtio-blk-pci,bus=rp1")

    bmp, pixels = splash_bmp(96, 64)
    dump = os.path.join(work, "screen.ppm")
    seen = {}
    splash = Boot(name="zorva-splash", esp_files={"EFI/BOOT/BOOTX64.EFI": make_splash_uki(out, work, "console=ttyS0 kp.hold", bmp)},
                  extra_args=["-vga", "std"], monitor=watch_splash(pixels, dump, seen), timeout=150)

    boots = {
        "vga": launcher_boot("zorva-vga", "console=ttyS0 video=efifb:1024x768", extra_args=["-vga", "std"]),
        "dma": launcher_boot("zorva-dma", "console=ttyS0 efi=disable_early_pci_dma", **behind_port),
        "dma-kept": launcher_boot("zorva-dma-kept", "console=ttyS0", **behind_port),
        "splash": splash,
    }
    have_secboot = os.path.exists(KEY) and shutil.which("sbsign")
    if have_secboot:
        boots["secboot"] = Boot(name="zorva-secboot", firmware="secboot", timeout=180,
                                esp_files={"EFI/BOOT/BOOTX64.EFI": signed_copy(work, zorva)})
    results = dict(zip(boots, run_parallel(list(boots.values()))))
    c = Checks("zorva-platform")

    r = check_kernel_report(c, "std VGA", results["vga"])
    if r.complete:
        check_screen(c, "std VGA", r, 1024, 768)
        c.expect(r.num("bp_secure_boot") == SECUREBOOT_DISABLED, f"std VGA: secure_boot {r.get('bp_secure_boot')} == 2")
        roms = [row for row in r.rows("pci_rom") if row[:2] == STD_VGA]
        c.expect(len(roms) == 1 and roms[0][3] == 0xaa55 and roms[0][2] > 2,
                 f"std VGA: its option ROM arrives as a setup_data node starting 55 AA (pci_rom {r.rows('pci_rom')})")
        nodes = r.rows("setup_data")
        c.expect(any(t == 3 and n == roms[0][2] + 48 for _, t, n in nodes) if roms else False,
                 f"std VGA: the node's length is the ROM's + 48 ({nodes})")

    for label, key, cleared in (("disable_early_pci_dma", "dma", True), ("default", "dma-kept", False)):
        r = check_kernel_report(c, label, results[key])
        if not r.complete:
            continue
        port = [cmd for devfn, cmd in r.rows("pci_bridge") if devfn == ROOT_PORT_DEVFN]
        c.expect(len(port) == 1, f"{label}: the root port is reported ({r.rows('pci_bridge')})")
        if port:
            c.expect(bool(port[0] & PCI_COMMAND_BUS_MASTER) != cleared,
                     f"{label}: the root port's bus-master bit is {'clear' if cleared else 'set'} (command {port[0]:#x})")

    if have_secboot:
        r = check_kernel_report(c, "Secure Boot", results["secboot"])
        c.expect(r.num("bp_secure_boot") == SECUREBOOT_ENABLED,
                 f"Secure Boot: secure_boot {r.get('bp_secure_boot')} == 3")
    else:
        print("zorva-platform: Secure Boot boot skipped (no snakeoil key or sbsign)")

    result = results["splash"]
    c.expect(Report(result.serial).complete, "splash: the kernel proper reported")
    c.expect(seen.get("match"), f"splash: a screendump shows the {len(pixels[0])}x{len(pixels)} picture at the centre "
                                f"of the {seen.get('size')} screen (monitor error {getattr(splash, 'monitor_error', None)})")
    if os.path.exists(dump):
        w, h, rgb = read_ppm(dump)
        c.expect(tuple(rgb[0:3]) == (0, 0, 0), f"splash: the screen around it is black ({tuple(rgb[0:3])})")
    failed = next((x for x in results.values() if x.exit_code != 1 and x is not result), None)
    return c.finish(failed or (result if c.failures else None))


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-zorva-platform-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
