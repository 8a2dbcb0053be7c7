"""The probe's measurement report, and the TCG2 event log it carries, read on the host."""

import hashlib
import struct

EV_NO_ACTION = 0x3
EV_EVENT_TAG = 0x6
EV_IPL = 0xD
ALG_SHA256 = 0x000B


class Report:
    """What the PROBE lines say: raw log bytes, PCR values, SMBIOS structures, variables."""

    def __init__(self, serial):
        self.tpm = None            # False: "tpm=none"; True: a log was dumped
        self.log = b""
        self.truncated = None
        self.pcrs = {}             # index -> bytes (or None after an error)
        self.smbios = []           # (type, bytes) in table order
        self.variables = {}        # name -> text (or None)
        self.initrd = None         # (size, sha256 hex) or "none"
        self.ended = False
        data = []
        for line in serial.splitlines():
            line = line.strip()
            if not line.startswith("PROBE "):
                continue
            words = line[6:].split(" ")
            if words[0] == "tpm=none":
                self.tpm = False
            elif words[0] == "tpm-log" and words[1].startswith("size="):
                self.tpm = True
                self.truncated = words[2] == "truncated=1"
            elif words[0] == "tpm-log-data":
                data.append(words[1])
            elif words[0] == "pcr":
                self.pcrs[int(words[1])] = None if words[2].startswith("error=") else bytes.fromhex(words[2])
            elif words[0] == "smbios":
                self.smbios.append((int(words[1].split("=")[1]), bytes.fromhex(words[2])))
            elif words[0] == "var":
                name = words[1]
                text = line.split(" text=", 1)[1] if " text=" in line else None
                self.variables[name] = text
            elif words[0].startswith("initrd-size="):
                self.initrd = (int(words[0].split("=")[1]), words[1].split("=")[1])
            elif words[0] == "initrd=none":
                self.initrd = "none"
            elif words[0] == "end":
                self.ended = True
        self.log = bytes.fromhex("".join(data))


class Event:
    def __init__(self, pcr, type_, digests, data):
        self.pcr = pcr
        self.type = type_
        self.digests = digests     # alg id -> digest bytes
        self.data = data

    def tagged(self):
        """(tag id, UTF-16 description without NUL) of an EV_EVENT_TAG event."""
        tag, size = struct.unpack_from("<II", self.data)
        return tag, self.data[8:8 + size].decode("utf-16-le").rstrip("\0")

    def description(self):
        return self.data.decode("utf-16-le").rstrip("\0")


def parse_log(log):
    """The crypto-agile events of a TCG2 log (the SHA-1-format header is checked and left out)."""
    pcr, type_, _digest, size = struct.unpack_from("<II20sI", log)
    header = log[32:32 + size]
    if type_ != EV_NO_ACTION or not header.startswith(b"Spec ID Event03\0"):
        raise ValueError("no crypto-agile log header")
    n_algs = struct.unpack_from("<I", header, 24)[0]
    sizes = {}
    for i in range(n_algs):
        alg, dsize = struct.unpack_from("<HH", header, 28 + 4 * i)
        sizes[alg] = dsize
    at = 32 + size
    events = []
    while at < len(log):
        pcr, type_, count = struct.unpack_from("<III", log, at)
        at += 12
        digests = {}
        for _ in range(count):
            alg = struct.unpack_from("<H", log, at)[0]
            digests[alg] = log[at + 2:at + 2 + sizes[alg]]
            at += 2 + sizes[alg]
        esize = struct.unpack_from("<I", log, at)[0]
        at += 4
        events.append(Event(pcr, type_, digests, log[at:at + esize]))
        at += esize
    if at != len(log):
        raise ValueError("log ends inside a record")
    return events


def replay(events, pcr):
    """The SHA-256 value PCR pcr must hold after these events (starting from zeros)."""
    value = bytes(32)
    for e in events:
        if e.pcr == pcr and e.type != EV_NO_ACTION:
            value = hashlib.sha256(value + e.digests[ALG_SHA256]).digest()
    return value


def extend_all(pieces):
    """The SHA-256 PCR value after extending the digests of the given byte strings."""
    value = bytes(32)
    for p in pieces:
        value = hashlib.sha256(value + hashlib.sha256(p).digest()).digest()
    return value
