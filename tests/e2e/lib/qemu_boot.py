"""One QEMU boot for the end-to-end tests.

A Boot owns a private work folder: an ESP (a FAT file system in a GPT disk image made
with sgdisk and mtools, or a `fat:` folder), a private copy of the OVMF variables (both
kept in `state_dir` for the next boot when one is given), a
swtpm instance, and the serial log. Every process it starts is ended by its own process
id when the boot is over, and the folder is removed unless the boot failed and
E2E_KEEP is set.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from qmp import Qmp

OVMF_DIR = "/usr/share/OVMF"
FIRMWARE = {
    # name: (code, vars template, machine options, extra globals, default boot file)
    "plain": ("OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd", "q35,accel=tcg", [], "BOOTX64.EFI"),
    "secboot": ("OVMF_CODE_4M.snakeoil.fd", "OVMF_VARS_4M.snakeoil.fd", "q35,smm=on,accel=tcg",
                ["driver=cfi.pflash01,property=secure,value=on"], "BOOTX64.EFI"),
    "ia32": ("OVMF32_CODE_4M.secboot.fd", "OVMF32_VARS_4M.fd", "q35,smm=on,accel=tcg",
             ["driver=cfi.pflash01,property=secure,value=on"], "BOOTIA32.EFI"),
}

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")


def clean_serial(raw: bytes) -> str:
    """Serial bytes as text lines: escape sequences and carriage returns removed."""
    text = raw.decode("utf-8", errors="replace")
    text = ANSI.sub("", text)
    return text.replace("\r", "")


@dataclass
class Result:
    serial: str          # cleaned serial text
    exit_code: int       # QEMU's exit status (isa-debug-exit v gives 2v+1), -1 on time-out
    timed_out: bool
    stopped_on: str      # the stop pattern that ended the boot early, or ""
    workdir: str

    def lines(self):
        return self.serial.split("\n")


@dataclass
class Boot:
    firmware: str = "plain"
    esp_files: dict = field(default_factory=dict)   # path inside the ESP -> bytes or host file path
    tpm: bool = True
    smbios: list = field(default_factory=list)      # QEMU -smbios option values
    memory_mb: int = 512
    timeout: float = 90.0
    stop_on: list = field(default_factory=list)     # regexes on the cleaned serial text
    kernel: str = ""                               # QEMU -kernel (SeaBIOS path when firmware is "bios")
    append: str = ""
    initrd: str = ""
    esp_mode: str = "gpt"                           # "gpt" disk image or "folder"
    extra_args: list = field(default_factory=list)
    esp_device: str = ""                            # QEMU -device that carries the ESP disk (default: the IDE/AHCI drive)
    name: str = "boot"
    echo: bool = False                              # copy the raw serial output to stdout as it comes
    state_dir: str = ""                             # keeps disk.img and vars.fd for the next boot
    monitor: object = None                          # called with a connected Qmp while the boot runs

    def run(self) -> Result:
        work = tempfile.mkdtemp(prefix=f"corvane-e2e-{self.name}-")
        procs = []
        try:
            args = self._qemu_args(work)
            if self.tpm:
                args += self._start_swtpm(work, procs)
            serial_path = os.path.join(work, "serial.log")
            self.serial_path = serial_path  # a monitor may watch it
            args += ["-serial", f"file:{serial_path}"]
            log = open(os.path.join(work, "qemu.log"), "wb")
            qmp_path = os.path.join(work, "qmp.sock")
            if self.monitor:
                args += ["-qmp", f"unix:{qmp_path},server=on,wait=off"]
            qemu = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
            procs.append(qemu)
            watcher = self._start_monitor(qmp_path) if self.monitor else None
            exit_code, timed_out, stopped_on = self._wait(qemu, serial_path)
            if watcher:
                watcher.join(timeout=10)
            serial = clean_serial(open(serial_path, "rb").read()) if os.path.exists(serial_path) else ""
            return Result(serial, exit_code, timed_out, stopped_on, work)
        finally:
            for p in reversed(procs):
                _end(p)
            if not os.environ.get("E2E_KEEP"):
                shutil.rmtree(work, ignore_errors=True)

    # -- pieces -------------------------------------------------------------

    def _qemu_args(self, work):
        args = ["qemu-system-x86_64", "-m", str(self.memory_mb), "-display", "none",
                "-no-reboot", "-net", "none", "-monitor", "none",
                "-device", "isa-debug-exit,iobase=0xf4,iosize=1"]
        if self.firmware == "bios":
            args += ["-machine", "q35,accel=tcg"]
        else:
            code, vars_template, machine, globals_, _ = FIRMWARE[self.firmware]
            vars_copy = os.path.join(self.state_dir or work, "vars.fd")
            if not os.path.exists(vars_copy):
                shutil.copyfile(os.path.join(OVMF_DIR, vars_template), vars_copy)
            args += ["-machine", machine]
            for g in globals_:
                args += ["-global", g]
            args += ["-drive", f"if=pflash,format=raw,unit=0,file={os.path.join(OVMF_DIR, code)},readonly=on",
                     "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}"]
        esp_device = []
        if self.esp_files and self.esp_device:
            # After extra_args, which may add the bus the device sits on.
            esp_device = ["-drive", f"if=none,id=esp,format=raw,file={self._make_esp(work)}",
                          "-device", f"{self.esp_device},drive=esp"]
        elif self.esp_files:
            args += ["-drive", f"format=raw,file={self._make_esp(work)}"]
        for s in self.smbios:
            args += ["-smbios", s]
        if self.kernel:
            args += ["-kernel", self.kernel]
            if self.append:
                args += ["-append", self.append]
            if self.initrd:
                args += ["-initrd", self.initrd]
        return args + list(self.extra_args) + esp_device

    def _make_esp(self, work):
        if self.state_dir and os.path.exists(os.path.join(self.state_dir, "disk.img")):
            return os.path.join(self.state_dir, "disk.img")
        folder = os.path.join(work, "esp")
        for path, content in self.esp_files.items():
            dest = os.path.join(folder, path.lstrip("/\\").replace("\\", "/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            if isinstance(content, (bytes, bytearray)):
                with open(dest, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(content, dest)
        if self.esp_mode == "folder":
            return f"fat:rw:{folder}"
        # GPT disk: one EFI system partition of part_mb MiB at 1 MiB, FAT32, made apart
        # and written into place so the file system ends where the partition ends.
        content = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(folder) for f in fs)
        part_mb = 48 + content // (1 << 20)
        disk = os.path.join(self.state_dir or work, "disk.img")
        fat = os.path.join(work, "esp.img")
        with open(disk, "wb") as f:
            f.truncate((part_mb + 2) << 20)
        _run(["sgdisk", "-o", "-n", f"1:2048:+{part_mb}M", "-t", "1:ef00", "-c", "1:ESP", disk])
        _run(["mkfs.fat", "-F", "32", "-n", "ESP", "-C", fat, str(part_mb * 1024)])
        for root, dirs, files in os.walk(folder):
            for d in dirs:
                _run(["mmd", "-i", fat, "::/" + os.path.relpath(os.path.join(root, d), folder)])
            for fname in files:
                host = os.path.join(root, fname)
                _run(["mcopy", "-i", fat, host, "::/" + os.path.relpath(host, folder)])
        _run(["dd", f"if={fat}", f"of={disk}", "bs=1M", "seek=1", "conv=notrunc,fsync", "status=none"])
        os.unlink(fat)
        return disk

    def _start_swtpm(self, work, procs):
        tpm_dir = os.path.join(work, "tpm")
        os.makedirs(tpm_dir)
        sock = os.path.join(tpm_dir, "sock")
        p = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={tpm_dir}",
                              "--ctrl", f"type=unixio,path={sock}", "--flags", "not-need-init,startup-clear"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        procs.append(p)
        deadline = time.monotonic() + 10
        while not os.path.exists(sock):
            if p.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("swtpm did not start")
            time.sleep(0.05)
        return ["-chardev", f"socket,id=chrtpm,path={sock}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-crb,tpmdev=tpm0"]

    def _start_monitor(self, qmp_path):
        """Runs the monitor function on its own thread with a QMP connection; an error
        there is kept in monitor_error and does not stop the boot."""
        self.monitor_error = None

        def run():
            qmp = None
            try:
                qmp = Qmp(qmp_path)
                self.monitor(qmp)
            except Exception as e:  # noqa: BLE001 - reported through the result
                self.monitor_error = e
            finally:
                if qmp:
                    qmp.close()
        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t

    def _wait(self, qemu, serial_path):
        deadline = time.monotonic() + self.timeout
        patterns = [re.compile(p, re.M) for p in self.stop_on]
        echoed = 0
        while True:
            rc = qemu.poll()
            if self.echo and os.path.exists(serial_path):
                with open(serial_path, "rb") as f:
                    f.seek(echoed)
                    chunk = f.read()
                echoed += len(chunk)
                os.write(1, chunk)
            if rc is not None:
                return rc, False, ""
            if patterns and os.path.exists(serial_path):
                text = clean_serial(open(serial_path, "rb").read())
                for p in patterns:
                    if p.search(text):
                        return -1, False, p.pattern
            if time.monotonic() > deadline:
                return -1, True, ""
            time.sleep(0.1)


def _run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _end(p):
    if p.poll() is not None:
        return
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
