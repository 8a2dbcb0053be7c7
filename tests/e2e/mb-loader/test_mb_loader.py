"""zorva started by our multiboot test loader through its 32-bit and 64-bit starts, with
the protected-mode part at 1 MiB and at an odd address; processors that cannot run it;
an NMI during the boot."""

import os
import struct
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from mb_boot import MiB, Checks, check_loader_report, loader_boot, out_dir, run_parallel  # noqa: E402
from zorva_e2e import check_base  # noqa: E402
from zorva_e2e import make_file  # noqa: E402

ODD_ADDR = 0x1234000
HEAD32_SIZE = 0x200
EARLY_SERIAL = "earlyprintk=serial,ttyS0,115200"  # the image's own messages reach COM1


def halt_watch(state):
    """Waits until the processor halts in the 32-bit start (the firmware halts too, while
    it waits), keeps where it halted last, and ends the machine."""
    def watch(qmp):
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            _, _, rip, halted = qmp.registers()
            if halted:
                state["rip"] = rip
                if in_head32(rip):
                    break
            time.sleep(0.2)
        qmp.command("quit")
    return watch


def in_head32(rip):
    return rip is not None and 0x100000 <= rip < 0x100000 + HEAD32_SIZE


def moved_image_window(out):
    """[start, end) that holds the moved image's boot IDT when the kernel proper is unpacked
    at 16 MiB: above the kernel proper's memory, below 16 MiB + init_size. The kernel
    proper's own IDT has the same limit, so the base alone tells the two apart."""
    with open(os.path.join(out, "zorva"), "rb") as f:
        init_size = struct.unpack_from("<I", f.read(0x264), 0x260)[0]
    with open(os.path.join(out, "kernel-proper.elf"), "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    loads = []
    for i in range(phnum):
        p_type, _, _, _, p_paddr, _, p_memsz, _ = struct.unpack_from("<IIQQQQQQ", elf, phoff + i * phentsize)
        if p_type == 1:
            loads.append((p_paddr, p_paddr + p_memsz))
    span = max(end for _, end in loads) - min(start for start, _ in loads)
    return 16 * MiB + span, 16 * MiB + init_size


def nmi_during_decompression(state, window):
    """Stops the machine again and again until the boot IDT of the moved image is loaded
    (limit 0x1ff, based in the copy: `window`), injects one NMI there and lets it run."""
    def watch(qmp):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            qmp.command("stop")
            base, limit, _, _ = qmp.registers()
            if limit == 0x1FF and base is not None and window[0] <= base < window[1]:
                qmp.command("inject-nmi")
                state["injected"] = True
                qmp.command("cont")
                return
            qmp.command("cont")
            time.sleep(0.001)
    return watch


def run(work):
    out = out_dir()
    initrd = make_file(os.path.join(work, "initrd.img"), 1 * MiB + 333, "mb-loader-initrd")
    cases = [
        # label, loader settings, expected physical base (None: KASLR chooses)
        ("1 MiB, 32-bit start", dict(addr=0x100000, start=32, cmdline=f"{EARLY_SERIAL} nokaslr"), 16 * MiB),
        ("1 MiB, 64-bit start", dict(addr=0x100000, start=64, cmdline="console=ttyS0 nokaslr"), 16 * MiB),
        ("odd address, 32-bit start", dict(addr=ODD_ADDR, start=32, cmdline="console=ttyS0 nokaslr"), 0x1400000),
        ("odd address, 64-bit start", dict(addr=ODD_ADDR, start=64, cmdline="console=ttyS0 nokaslr"), 0x1400000),
        ("1 MiB, 32-bit start, KASLR, sentinel",
         dict(addr=0x100000, start=32, sentinel=0xFF, cmdline="console=ttyS0 x=1"), None),
        ("1 MiB, 64-bit start, KASLR", dict(addr=0x100000, start=64, cmdline="console=ttyS0 y=2"), None),
        ("odd address, 32-bit start, KASLR", dict(addr=ODD_ADDR, start=32, cmdline="console=ttyS0"), None),
        ("odd address, 64-bit start, KASLR, sentinel",
         dict(addr=ODD_ADDR, start=64, sentinel=0x5A, cmdline="quiet"), None),
    ]
    boots = [loader_boot(out, f"mb-loader-{i}", initrd=initrd, **cfg) for i, (_, cfg, _) in enumerate(cases)]

    unfit = [("qemu32", {}), ("qemu64,-sse2", {})]
    for cpu, state in unfit:
        # (QEMU's -qmp option takes no comma in the socket's path.)
        boots.append(loader_boot(out, "mb-loader-" + cpu.replace(",", "_"), "console=ttyS0", cpu=cpu,
                                 monitor=halt_watch(state)))
    nmi_state = {}
    window = moved_image_window(out)
    boots.append(loader_boot(out, "mb-loader-nmi", f"{EARLY_SERIAL} nokaslr", initrd=initrd,
                             monitor=nmi_during_decompression(nmi_state, window)))

    results = run_parallel(boots)
    # The window is the decompression, some 50 ms of the emulated boot; a busy host can let
    # the monitor miss it, so the NMI boot gets two more tries.
    for attempt in range(2):
        if nmi_state.get("injected"):
            break
        results[-1] = loader_boot(out, f"mb-loader-nmi-{attempt}", f"{EARLY_SERIAL} nokaslr", initrd=initrd,
                                  monitor=nmi_during_decompression(nmi_state, window)).run()
    c = Checks("mb-loader")
    for (label, cfg, base), result in zip(cases, results):
        r = check_loader_report(c, label, result, cfg["cmdline"], initrd)
        if r.complete:
            check_base(c, label, r, base)
    for (cpu, state), result in zip(unfit, results[len(cases):]):
        label = f"-cpu {cpu}"
        c.expect("KP: begin" not in result.serial, f"{label}: the kernel proper never ran")
        rip = state.get("rip")
        c.expect(in_head32(rip),
                 f"{label}: the processor halted in the 32-bit start (RIP {rip if rip is None else hex(rip)})")
    nmi = results[-1]
    c.expect(nmi_state.get("injected"), "NMI: injected while the moved image's boot IDT was loaded")
    check_loader_report(c, "NMI", nmi, f"{EARLY_SERIAL} nokaslr", initrd)
    c.expect(nmi.serial.count("Spurious early NMIs ignored: 1\n") == 1,
             "NMI: \"Spurious early NMIs ignored: 1\" printed once")
    c.expect("Spurious early NMIs" not in results[0].serial, "no NMI, no NMI line")
    failed = next((x for x in results if "KP: begin" in x.serial and x.exit_code != 1), None)
    return c.finish(failed)


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-mb-loader-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
