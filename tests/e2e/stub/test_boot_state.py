#!/usr/bin/env python3
"""State on the ESP and in variables, booted under OVMF with swtpm and virtio-rng (the CPU
has no RDRAND) from a GPT disk made with sgdisk:
- the probe as .zorva sees LoaderDevicePartUUID and StubDevicePartUUID equal to the GUID
  sgdisk gave the ESP, LoaderFirmwareType and LoaderTpm2ActivePcrBanks as OVMF and swtpm
  report them, and the random-seed table installed;
- three boots of the demo image to the kernel proper with one disk and one variable store:
  \\loader\\random-seed exists after the first boot and changes on the second (read with
  mtools); the boot-secret member of the initrd is 32 bytes and the same on both boots (the
  whole initrd's digest is), and differs once the mixin file is removed; the random-seed
  table reaches the kernel proper; the kernel proper's copy of the event log replays to
  PCR 9 as the TPM reports it then, with the load-options and initrd events in it.
Usage: test_boot_state.py BUILD_OUT_DIR"""

import os
import re
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "kernel-start"))
sys.path.insert(0, os.path.join(HERE, "..", "measured-boot"))
sys.path.insert(0, os.path.join(HERE, "..", "zorva"))
from e2e import BDS_FAILED, Boot, Checks, out_dir  # noqa: E402
from tpm_log import parse_log, replay  # noqa: E402
from uki import make_uki, probe_lines  # noqa: E402
from zorva_e2e import Report  # noqa: E402

RNG = ["-cpu", "qemu64,-rdrand", "-device", "virtio-rng-pci"]
ESP_OFFSET = "@@1M"  # the ESP starts at 1 MiB of the disk
# TCG algorithm id -> bit of the active-bank bitmap.
BANK_BITS = {0x0004: 0x1, 0x000B: 0x2, 0x000C: 0x4, 0x000D: 0x8, 0x0012: 0x10}
EV_EVENT_TAG = 0x6


def esp_guid(disk):
    out = subprocess.run(["sgdisk", "-i", "1", disk], check=True, capture_output=True, text=True).stdout
    return re.search(r"Partition unique GUID: (\S+)", out).group(1).upper()


def esp_file(disk, path):
    """The bytes of a file of the ESP inside the disk image, or None."""
    p = subprocess.run(["mcopy", "-n", "-i", disk + ESP_OFFSET, "::" + path, "-"], capture_output=True)
    return p.stdout if p.returncode == 0 else None


def boot_secret_member(report):
    for row in report.lists.get("cpio", []):
        name, _mode, size = row.split(",")
        if name == ".extra/boot-secret":
            return int(size, 0)
    return None


def pcr9_events(report):
    log = bytes.fromhex("".join(report.lists.get("tpm_log", [])))
    return [e for e in parse_log(log) if e.pcr == 9] if log else [], log


def probe_boot(out, work):
    image = make_uki(out, work, "probe", os.path.join(out, "probe.efi"), cmdline="state-probe")
    state = os.path.join(work, "probe-state")
    os.makedirs(state)
    return Boot(name="state-probe", esp_files={"EFI/BOOT/BOOTX64.EFI": image}, extra_args=RNG,
                stop_on=[BDS_FAILED], timeout=150, state_dir=state), state


def kernel_boot(out, state, n):
    return Boot(name=f"state-kp{n}", esp_files={"EFI/BOOT/BOOTX64.EFI": os.path.join(out, "corvane-stub.efi")},
                extra_args=RNG, stop_on=[BDS_FAILED], timeout=200, state_dir=state)


def main():
    out = out_dir()
    c = Checks("boot-state")
    with tempfile.TemporaryDirectory(prefix="corvane-state-") as work:
        kp_state = os.path.join(work, "kp-state")
        os.makedirs(kp_state)
        probe, probe_state = probe_boot(out, work)
        with ThreadPoolExecutor(2) as pool:
            probe_run = pool.submit(probe.run)
            first = kernel_boot(out, kp_state, 1).run()
            disk = os.path.join(kp_state, "disk.img")
            seed1 = esp_file(disk, "/loader/random-seed")
            second = kernel_boot(out, kp_state, 2).run()
            seed2 = esp_file(disk, "/loader/random-seed")
            mixin = esp_file(disk, "/loader/boot-secret-mixin")
            subprocess.run(["mdel", "-i", disk + ESP_OFFSET, "::/loader/boot-secret-mixin"], check=True)
            third = kernel_boot(out, kp_state, 3).run()
            p = probe_run.result()
        probe_guid = esp_guid(os.path.join(probe_state, "disk.img"))

    # ---- the probe: variables and tables before the kernel image starts
    c.expect(not p.timed_out, "probe: the boot ended in time")
    lines = probe_lines(p)
    variables = {}
    for line in lines:
        m = re.match(r"^var (\w+) size=\d+(?: text=(.*))?$", line)
        if m:
            variables[m.group(1)] = m.group(2)
    c.expect(variables.get("LoaderDevicePartUUID") == probe_guid,
             f"LoaderDevicePartUUID is the ESP's GUID {probe_guid} (saw {variables.get('LoaderDevicePartUUID')})")
    c.expect(variables.get("StubDevicePartUUID") == probe_guid,
             f"StubDevicePartUUID is the ESP's GUID (saw {variables.get('StubDevicePartUUID')})")
    c.expect(variables.get("LoaderFirmwareType") == "UEFI 2.70",
             f"LoaderFirmwareType of OVMF (saw {variables.get('LoaderFirmwareType')})")
    c.expect((variables.get("LoaderFirmwareInfo") or "").startswith("EDK II "),
             f"LoaderFirmwareInfo names EDK II (saw {variables.get('LoaderFirmwareInfo')})")
    c.expect("table 1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b" in lines, "probe: the random-seed table is installed")

    # ---- the kernel proper, three boots of one disk and variable store
    reports = [Report(r.serial) for r in (first, second, third)]
    for n, (r, rep) in enumerate(zip((first, second, third), reports), 1):
        c.expect(not r.timed_out and rep.complete, f"boot {n}: the kernel proper's report is complete")
        c.expect(boot_secret_member(rep) == 32, f"boot {n}: a 32-byte boot-secret member in the initrd")
        c.expect(rep.num("random_seed_size") is not None and rep.num("random_seed_size") >= 32,
                 f"boot {n}: the random-seed table reaches the kernel proper (saw {rep.get('random_seed_size')})")
    c.expect(seed1 is not None and len(seed1) == 32, "\\loader\\random-seed is 32 bytes after the first boot")
    c.expect(seed2 is not None and seed2 != seed1, "\\loader\\random-seed changes on the second boot")
    c.expect(mixin is not None and len(mixin) == 32, "the mixin file holds 32 bytes")
    c.expect(reports[0].get("initrd_sha256") == reports[1].get("initrd_sha256"),
             "the boot secret (and with it the initrd) is the same on two boots of one store")
    c.expect(reports[2].get("initrd_sha256") != reports[0].get("initrd_sha256"),
             "the boot secret changes once the mixin file is removed")

    # PCR 9 from the kernel proper's copy of the log, against the TPM's own value.
    for n, rep in enumerate(reports, 1):
        events, log = pcr9_events(rep)
        c.expect(rep.num("tpm_log_version") == 2 and rep.num("tpm_log_size") == len(log) > 0,
                 f"boot {n}: a crypto-agile event log of the size the table gives")
        c.expect(len(events) == 2 and all(e.type == EV_EVENT_TAG for e in events),
                 f"boot {n}: PCR 9 holds the load-options and initrd events (saw {len(events)})")
        c.expect(rep.get("tpm_pcr9") == replay(events, 9).hex(),
                 f"boot {n}: the log replays to PCR 9 as the TPM reports it ({rep.get('tpm_pcr9')})")
        if n == 1:
            listed = parse_header_algorithms(log)
            want = 0
            for alg in listed:
                want |= BANK_BITS.get(alg, 0)
            banks = variables.get("LoaderTpm2ActivePcrBanks")
            c.expect(banks == f"0x{want:08x}", f"LoaderTpm2ActivePcrBanks are the log's banks 0x{want:08x} (saw {banks})")
    return c.finish(first if c.failures else None)


def parse_header_algorithms(log):
    """The algorithm ids the log's header event lists (the TPM's active banks)."""
    size = struct.unpack_from("<I", log, 28)[0]
    header = log[32:32 + size]
    n = struct.unpack_from("<I", header, 24)[0]
    return [struct.unpack_from("<H", header, 28 + 4 * i)[0] for i in range(n)]


if __name__ == "__main__":
    sys.exit(main())
