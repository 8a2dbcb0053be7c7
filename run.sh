#!/usr/bin/env bash
# Builds the demo image and boots it in QEMU with OVMF and a software TPM, serial console
# on this terminal; the last line is the verdict, and the exit status is 0 only on success.
# Options (./run.sh --help) go to tests/e2e/boot.py, which checks them before it sets up
# and builds anything.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The option check needs python3, which a fresh machine gets from scripts/setup.
command -v python3 >/dev/null || "$here/scripts/setup"
exec python3 "$here/tests/e2e/boot.py" --build "$@"
