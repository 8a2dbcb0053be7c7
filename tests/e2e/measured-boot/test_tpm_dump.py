#!/usr/bin/env python3
"""The probe's TPM report, on its own: OVMF with swtpm boots the bare report application.
The dumped event log must parse (ours and tpm2_eventlog's reading), replay to the PCR
values read from the TPM, and the SMBIOS dump must hold the OEM string QEMU was given."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
from e2e import Boot, Checks  # noqa: E402
from tpm_log import Report, parse_log, replay  # noqa: E402


def main():
    efi = sys.argv[1]
    checks = Checks("tpm-dump")
    result = Boot(name="tpm-dump", esp_files={"EFI/BOOT/BOOTX64.EFI": efi},
                  smbios=["type=11,value=io.corvane.test=tpm-dump"],
                  stop_on=[r"PROBE end"], timeout=120).run()
    report = Report(result.serial)
    if not checks.expect(report.ended and report.tpm, "a TPM report ending with 'PROBE end'"):
        return checks.finish(result)

    events = parse_log(report.log)
    checks.expect(len(events) > 0, "OVMF's own events are in the log")
    checks.expect(not report.truncated, "the log is not truncated")
    for pcr in (1, 9, 11, 12, 13):
        checks.expect(report.pcrs.get(pcr) == replay(events, pcr),
                      f"PCR {pcr} replays from the log: read {report.pcrs.get(pcr)!r}")
    checks.expect(any(e.pcr == 1 for e in events), "OVMF measured something into PCR 1")

    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(report.log)
        f.flush()
        tool = subprocess.run(["tpm2_eventlog", f.name], capture_output=True, text=True)
    checks.expect(tool.returncode == 0, f"tpm2_eventlog parses the log: {tool.stderr.strip()}")

    oem = [s for t, s in report.smbios if t == 11]
    checks.expect(any(b"io.corvane.test=tpm-dump" in s for s in oem), "the OEM string is in the SMBIOS dump")
    return checks.finish(result if checks.failures else None)


if __name__ == "__main__":
    sys.exit(main())
