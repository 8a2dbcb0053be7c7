#!/usr/bin/env bash
# Builds the demo image and boots it in QEMU with OVMF and a software TPM, serial
# console on this terminal. Ends with the boot's status.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup
./scripts/build
# Arguments go to tests/e2e/boot.py: e.g. --zorva boots the kernel image alone.
exec python3 tests/e2e/boot.py --demo "$@"
