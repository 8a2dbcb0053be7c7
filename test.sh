#!/usr/bin/env bash
# Builds everything and runs every test tier: host unit tests, a short run of each
# fuzz target, and the QEMU boots (in parallel). Exits non-zero on any failure.
#   FUZZ_SECONDS=N   seconds per fuzz target (default 10)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup
./scripts/build
jobs=$(nproc)
cd build
ctest --output-on-failure -j "$jobs" --timeout 600
