"""vga=ask: the setup's mode menu on SeaBIOS, driven by keys sent through QMP. Enter opens
the list, "1" and Enter choose the second mode (80x50 on a VGA); the kernel proper gets the
mode number and the new geometry."""

import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(__file__))
from bios_setup import Checks, check_setup_boot, kernel_boot, out_dir, run_parallel, wait_serial  # noqa: E402

QEMU_LOADER = 0xB0
CMDLINE = "console=ttyS0 earlyprintk=serial vga=ask"


def menu_keys(state, boot):
    def monitor(qmp):
        # Each key only once its prompt is up: the menu flushes what was typed before.
        state["prompt"] = wait_serial(boot, r"or wait 30 sec", 90)
        if not state["prompt"]:
            return
        qmp.command("send-key", keys=[{"type": "qcode", "data": "ret"}])
        state["list"] = wait_serial(boot, r"Enter a video mode or \"scan\" to scan for additional modes: ", 30)
        if not state["list"]:
            return
        for key in ("1", "ret"):
            qmp.command("send-key", keys=[{"type": "qcode", "data": key}])
    return monitor


def run(work):
    out = out_dir()
    state = {}
    boot = kernel_boot(out, "bios-video-menu", CMDLINE, None, timeout=150)
    boot.monitor = menu_keys(state, boot)
    result = run_parallel([boot])[0]
    c = Checks("bios-video-menu")
    c.expect(state.get("prompt"), "the menu's prompt came up")
    c.expect(state.get("list"), "Enter showed the list of modes")
    c.expect("0 F00   80x25      VGA   1 F01   80x50      VGA   " in result.serial and
             "m 317 1024x768x16  VESA  " in result.serial,
             "the list shows the VGA's text modes and the VBE modes with their keys, three to a line")
    r = check_setup_boot(c, "vga=ask", result, CMDLINE, None, QEMU_LOADER)
    if r.complete:
        c.expect(r.num("bp_vid_mode") == 0x0F01, f"the chosen mode reaches the kernel proper ({r.get('bp_vid_mode')})")
        c.expect(r.num("screen_orig_video_lines") == 50 and r.num("screen_orig_video_cols") == 80,
                 f"80x50 ({r.get('screen_orig_video_cols')}x{r.get('screen_orig_video_lines')})")
    return c.finish(result if result.exit_code != 1 or c.failures else None)


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-bios-menu-") as work:
        return run(work)


if __name__ == "__main__":
    sys.exit(main())
