#!/usr/bin/env bash
# run-one.sh BINARY CORPUS_DIR SECONDS [SEED_DIR]: a time-boxed libFuzzer run.
# FUZZ_SECONDS in the environment overrides SECONDS.
set -euo pipefail
bin=$1 corpus=$2 seconds=${FUZZ_SECONDS:-$3} seeds=${4:-}
mkdir -p "$corpus"
args=("$corpus")
[ -n "$seeds" ] && [ -d "$seeds" ] && args+=("$seeds")
exec "$bin" -artifact_prefix="$corpus/" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}"
