#!/usr/bin/env bash
# Runs one libFuzzer target built by build.sh for a short while, from the
# corpus it kept in earlier runs and the seeds made here.
# usage: run.sh BINARY SECONDS MAX_LEN TIMEOUT CORPUS_DIR [SEED_COMMAND...]
# SEED_COMMAND, when given, is run with the folder to fill appended.
# Exit 77 (skip) when the target was not built (no clang).
set -euo pipefail
binary=$1 seconds=$2 max_len=$3 timeout=$4 corpus=$5
shift 5
[ -x "$binary" ] || { echo "skip: $(basename "$binary") is not built (clang++-19 is not installed)"; exit 77; }
seconds=${FUZZ_SECONDS:-$seconds}
seeds=$corpus.seeds
rm -rf "$seeds"
mkdir -p "$corpus" "$seeds"
if [ $# -gt 0 ]; then "$@" "$seeds"; fi
exec "$binary" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout="$timeout" \
  -print_final_stats=1 "$corpus" "$seeds"
