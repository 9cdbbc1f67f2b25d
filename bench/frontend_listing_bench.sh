#!/usr/bin/env bash
# The explorer's listing of a 100,000-entry folder in jsdom: first page, page turn and re-sort,
# each against a small-folder reference drawn in the same run; prints medians and ratios.
# usage: bench/frontend_listing_bench.sh [ROUNDS]   (needs node and frontend/node_modules)
set -euo pipefail
cd "$(dirname "$0")/../frontend"
VANDREL_BENCH_ROUNDS=${1:-7} npm run --silent bench
