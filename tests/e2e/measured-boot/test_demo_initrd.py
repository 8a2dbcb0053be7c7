#!/usr/bin/env python3
"""The demo image (build/out/corvane-stub.efi) with the demo ESP extras, booted under OVMF
with swtpm through the stub and zorva to the kernel proper, whose report must show the one
initrd the stub assembled:
- its cpio member list (names, modes, sizes, order, archive trailers) and zstd frames are
  what the host expects: the image's .ucode, its .initrd, then the archives the stub packs
  from the credential and extension files and from .pcrsig, .pcrpkey, .osrel and .profile;
- its size and SHA-256 equal those of the host's own concatenation of these pieces, each
  padded with zeros to a multiple of 4. The host writes the generated archives itself from
  the archive rules; only a boot-secret archive (random bytes) would make the digest
  unknowable, and then only the member list is compared;
- its command line carries the text of the demo add-on in \\loader\\addons.
Usage: test_demo_initrd.py BUILD_OUT_DIR"""

import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
from boot import demo_esp_files  # noqa: E402
from e2e import BDS_FAILED, Boot, Checks, bds_status  # noqa: E402
from test_measured_boot import pe_sections  # noqa: E402

BOOT_FILE = "EFI/BOOT/BOOTX64.EFI"
DROPIN = BOOT_FILE + ".extra.d"
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
S_IFDIR, S_IFREG = 0o040000, 0o100000


def pad4(b):
    return b + bytes(-len(b) % 4)


# ---- the archives the stub packs, written from their rules --------------------------

def newc_header(inode, mode, size, namesize):
    fields = [inode, mode, 0, 0, 1, 0, size, 0, 0, 0, 0, namesize, 0]
    return b"070701" + b"".join(b"%08x" % f for f in fields)


TRAILER = (b"070701" + b"00000000" * 4 + b"00000001" + b"00000000" * 6 + b"0000000B" + b"00000000"
           + b"TRAILER!!!\0\0\0")
TRAILER_MEMBER = ("TRAILER!!!", 0, 0)


class Archive:
    """One archive as the stub builds it: parents of the directory (0555), the directory,
    the files, the trailer; inodes from 1."""

    def __init__(self, directory, dir_mode, file_mode):
        self.data = b""
        self.members = []
        self.inode = 1
        self.file_mode = file_mode
        parts = directory.split("/")
        for i in range(1, len(parts)):
            self._dir("/".join(parts[:i]), 0o555)
        self._dir(directory, dir_mode)
        self.directory = directory

    def _entry(self, name, mode, contents):
        n = name.encode() + b"\0"
        self.data += pad4(newc_header(self.inode, mode, len(contents), len(n)) + n)
        self.data += pad4(contents)
        self.inode += 1
        self.members.append((name, mode, len(contents)))

    def _dir(self, path, mode):
        self._entry(path, S_IFDIR | mode, b"")

    def add(self, name, contents):
        self._entry(f"{self.directory}/{name}", S_IFREG | self.file_mode, contents)

    def finish(self):
        self.data += TRAILER
        self.members.append(TRAILER_MEMBER)
        return self


def sidecar(esp, folder, take, leave_out, directory, dir_mode, file_mode):
    """The archive of the files in one ESP folder whose names end in take (not leave_out),
    in code-unit order; None when there is none."""
    names = []
    for path in esp:
        head, _, name = path.rpartition("/")
        if head != folder or name.startswith("."):
            continue
        low = name.lower()
        if low.endswith(take) and not (leave_out and low.endswith(leave_out)):
            names.append(name)
    if not names:
        return None
    a = Archive(directory, dir_mode, file_mode)
    for name in sorted(names, key=lambda n: n.encode("utf-16-be")):
        a.add(name, open(esp[f"{folder}/{name}"], "rb").read())
    return a.finish()


def literal(name, contents, file_mode=0o444):
    a = Archive(".extra", 0o555, file_mode)
    a.add(name, contents)
    return a.finish()


# ---- pieces the image carries: read as a kernel reads them ------------------------------

def items_of(piece, base):
    """The report items of one embedded piece at offset base: its newc members, or one zstd
    frame for a compressed piece (the zstd tool writes a single frame)."""
    if piece.startswith(ZSTD_MAGIC):
        return [("zstd", base, len(piece))]
    out, at = [], 0
    while at + 110 <= len(piece):
        if piece[at:at + 4] == b"\0\0\0\0":
            at += 4
            continue
        if piece[at:at + 6] not in (b"070701", b"070702"):
            raise ValueError(f"embedded piece at {base:#x}: no newc header at {at:#x}")
        f = [int(piece[at + 6 + 8 * i:at + 14 + 8 * i], 16) for i in range(13)]
        mode, size, namesize = f[1], f[6], f[11]
        name = piece[at + 110:at + 110 + namesize - 1].decode()
        out.append((name, mode, size))
        at += 110 + namesize
        at += -at % 4
        at += size + (-size % 4)
    return out


def expected_initrd(image, esp):
    """(bytes or None when a boot secret makes them unknown, report items) of the initrd."""
    s = pe_sections(image)
    pieces = []  # (bytes, items) in the stub's order
    for name in (".ucode", ".initrd"):
        if s.get(name):
            pieces.append((s[name], None))
    sidecars = [
        (DROPIN, ".cred", None, ".extra/credentials", 0o500, 0o400),
        ("loader/credentials", ".cred", None, ".extra/global_credentials", 0o500, 0o400),
        (DROPIN, ".raw", ".confext.raw", ".extra/sysext", 0o555, 0o444),
        ("loader/extensions", ".raw", ".confext.raw", ".extra/global_sysext", 0o555, 0o444),
        (DROPIN, ".confext.raw", None, ".extra/confext", 0o555, 0o444),
        ("loader/extensions", ".confext.raw", None, ".extra/global_confext", 0o555, 0o444),
    ]
    for args in sidecars:
        a = sidecar(esp, *args)
        if a:
            pieces.append((a.data, a.members))
    for section, name in ((".pcrsig", "tpm2-pcr-signature.json"), (".pcrpkey", "tpm2-pcr-public-key.pem"),
                          (".osrel", "os-release"), (".profile", "profile")):
        if s.get(section):
            a = literal(name, s[section])
            pieces.append((a.data, a.members))
    data, items = b"", []
    for piece, members in pieces:
        items += items_of(piece, len(data)) if members is None else members
        data += pad4(piece)
    return data, items


# ---- the kernel proper's report ------------------------------------------------------------

def report_items(serial):
    """(facts, items in report order, walk end) of the KP lines."""
    facts, items, walk = {}, [], None
    for line in serial.splitlines():
        m = re.match(r"^KP: (\w+)(?:\[(\d+)\])?=(.*)$", line.strip())
        if not m:
            continue
        key, _, value = m.groups()
        if key == "cpio":
            name, mode, size = value.rsplit(",", 2)
            items.append((name, int(mode, 16), int(size, 16)))
        elif key == "initrd_zstd":
            offset, length = value.split(",")
            items.append(("zstd", int(offset, 16), int(length, 16)))
        elif key == "initrd_walk":
            walk = value
        else:
            facts[key] = value
    return facts, items, walk


def main():
    out = sys.argv[1]
    c = Checks("demo-initrd")
    uki = os.path.join(out, "corvane-stub.efi")
    image = open(uki, "rb").read()
    esp = demo_esp_files(BOOT_FILE, out)
    c.expect(any(p.startswith(DROPIN) for p in esp) and any(p.startswith("loader/") for p in esp),
             "the demo ESP extras exist")
    want_data, want_items = expected_initrd(image, esp)
    c.expect(pe_sections(image).get(".ucode") and pe_sections(image).get(".initrd"),
             "the demo image carries .ucode and .initrd")

    result = Boot(name="demo-initrd", esp_files={BOOT_FILE: uki, **esp}, stop_on=[BDS_FAILED],
                  timeout=240).run()
    facts, items, walk = report_items(result.serial)
    if not c.expect("initrd_size" in facts, f"the kernel proper reported (firmware: {bds_status(result)})"):
        return c.finish(result)

    addon_cmdline = open(os.path.join(out, "..", "demo-uki", "addon-cmdline")).read()
    c.expect("loader/addons/demo.addon.efi" in esp, "the demo ESP carries the demo add-on")
    c.expect(addon_cmdline in facts.get("cmdline", ""),
             f"the command line carries the add-on's {addon_cmdline!r}: {facts.get('cmdline')!r}")

    # A boot secret, once derived, adds an archive of 32 random bytes after the others.
    secret = [(".extra", S_IFDIR | 0o555, 0), (".extra/boot-secret", S_IFREG | 0o400, 32), TRAILER_MEMBER]
    has_secret = items[len(want_items):] == secret
    c.expect(items == want_items or (has_secret and items[:len(want_items)] == want_items),
             "cpio members and zstd frames as expected:\n    got  " + "\n         ".join(map(str, items))
             + "\n    want " + "\n         ".join(map(str, want_items)))
    c.expect(walk == f"end,{hex(int(facts['initrd_size'], 16))}", f"the walk covered the whole initrd: {walk}")
    if has_secret:
        print("demo-initrd: a boot-secret archive is present; its bytes are random, so the digest is not compared")
    else:
        c.expect(int(facts["initrd_size"], 16) == len(want_data),
                 f"initrd size {facts['initrd_size']} is {len(want_data):#x}")
        c.expect(facts.get("initrd_sha256") == hashlib.sha256(want_data).hexdigest(),
                 "initrd digest equals the host's concatenation")
    return c.finish(result if c.failures else None)


if __name__ == "__main__":
    sys.exit(main())
