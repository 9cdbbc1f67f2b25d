#!/usr/bin/env bash
# Builds the drive's fuzz target with clang++-19 in a folder of its own and
# runs it for a short while (FUZZ_SECONDS, default 20) from a few request
# heads made here. Exit 77 (skip) without clang.
# usage: run_fuzz.sh [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
build_dir=${1:-$source_dir/build-fuzz-mount}
seconds=${FUZZ_SECONDS:-20}
command -v clang++-19 >/dev/null || { echo "skip: clang++-19 is not installed"; exit 77; }
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" -DVANDREL_FUZZ=ON -DVANDREL_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j2 --target fuzz_http_wire >/dev/null
seeds=$build_dir/fuzz-seeds/http_wire
corpus=$build_dir/fuzz-corpus/http_wire
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
printf 'GET /a%%20b?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nRange: bytes=0-0\r\n\r\n' >"$seeds/get"
printf 'PROPFIND /docs%%5c%%ff HTTP/1.1\r\nDepth: 0\r\nOrigin: http://127.0.0.1:8080\r\n\r\n' >"$seeds/propfind"
printf 'HEAD /\xe2\x80\x83x HTTP/1.1\nhost:[::1]:9\nRange: bytes=-5,1-2\n' >"$seeds/bare-feeds"
"$build_dir/components/vandrel-mount/fuzz/fuzz_http_wire" -max_total_time="$seconds" -max_len=32768 \
  -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$corpus" "$seeds"
