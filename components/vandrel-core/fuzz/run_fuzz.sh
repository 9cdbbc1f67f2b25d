#!/usr/bin/env bash
# Builds the fuzz targets with clang++-19 in a folder of their own and runs each
# for a short while (FUZZ_SECONDS, default 20). Exit 77 (skip) without clang.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
build_dir=${1:-$source_dir/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
command -v clang++-19 >/dev/null || { echo "skip: clang++-19 is not installed"; exit 77; }
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" -DVANDREL_FUZZ=ON -DVANDREL_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j2 --target fuzz_records >/dev/null
corpus=$build_dir/fuzz-corpus/records
mkdir -p "$corpus"
"$build_dir/components/vandrel-core/fuzz/fuzz_records" -max_total_time="$seconds" -max_len=8192 \
  -rss_limit_mb=1024 -timeout=5 -print_final_stats=1 "$corpus"
