#!/usr/bin/env bash
# Builds the fuzz targets with clang++-19 in a folder of their own and runs each
# for a short while (FUZZ_SECONDS each, default 20). The container target
# starts from the real images when the shared fixtures are there. Exit 77
# (skip) without clang.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
build_dir=${1:-$source_dir/build-fuzz}
fixtures=${2:-$source_dir/../shared/fixtures}
seconds=${FUZZ_SECONDS:-20}
command -v clang++-19 >/dev/null || { echo "skip: clang++-19 is not installed"; exit 77; }
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" -DVANDREL_FUZZ=ON -DVANDREL_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j2 --target fuzz_records fuzz_container >/dev/null
fuzz=$build_dir/components/vandrel-core/fuzz
mkdir -p "$build_dir/fuzz-corpus/records" "$build_dir/fuzz-corpus/container"
if [ -f "$fixtures/apfs/dfvfs-apfs.raw" ] && [ ! -f "$build_dir/fuzz-corpus/container/dfvfs" ]; then
  cp "$fixtures/apfs/dfvfs-apfs.raw" "$build_dir/fuzz-corpus/container/dfvfs"
fi
"$fuzz/fuzz_records" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=5 \
  -print_final_stats=1 "$build_dir/fuzz-corpus/records"
"$fuzz/fuzz_container" -max_total_time="$seconds" -max_len=8388608 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$build_dir/fuzz-corpus/container"
