"""A small QMP client: enough to stop and resume the machine, read its registers through
the human monitor, and inject an NMI while a boot runs."""

import json
import os
import re
import socket
import time

IDT_LINE = re.compile(r"^IDT=\s*([0-9a-fA-F]+)\s+([0-9a-fA-F]+)", re.M)
RIP_LINE = re.compile(r"\b[ER]IP=([0-9a-fA-F]+)")
HLT_FLAG = re.compile(r"\bHLT=(\d)")


class Qmp:
    def __init__(self, path, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise RuntimeError(f"no QMP socket at {path}")
            time.sleep(0.02)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buf = b""
        self._message()  # greeting
        self.command("qmp_capabilities")

    def _message(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("QMP connection closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._message()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {name}: {reply['error']}")
            # asynchronous events are skipped

    def hmp(self, line):
        return self.command("human-monitor-command", **{"command-line": line})

    def registers(self):
        """(IDT base, IDT limit, RIP, halted) of the first processor."""
        text = self.hmp("info registers")
        idt = IDT_LINE.search(text)
        rip = RIP_LINE.search(text)
        hlt = HLT_FLAG.search(text)
        return (int(idt.group(1), 16) if idt else None, int(idt.group(2), 16) if idt else None,
                int(rip.group(1), 16) if rip else None, bool(hlt and hlt.group(1) == "1"))

    def close(self):
        self.sock.close()
