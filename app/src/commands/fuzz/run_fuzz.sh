#!/usr/bin/env bash
# Builds the argument JSON reader's fuzz target with clang++-19 in a folder of
# its own and runs it for a short while (FUZZ_SECONDS, default 15), starting
# from seeds made here. Exit 77 (skip) without clang.
# usage: run_fuzz.sh [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../../../.." && pwd)
build_dir=${1:-$source_dir/build-fuzz-commands}
seconds=${FUZZ_SECONDS:-15}
command -v clang++-19 >/dev/null || { echo "skip: clang++-19 is not installed"; exit 77; }
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" -DVANDREL_FUZZ=ON -DVANDREL_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j2 --target fuzz_arg_json >/dev/null
seeds=$build_dir/fuzz-seeds/fuzz_arg_json
corpus=$build_dir/fuzz-corpus/fuzz_arg_json
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
# Calls as the window sends them, and values of every kind and escape.
printf '%s' '{"volumeIndex":0,"path":"/a b","snapshot":null}' >"$seeds/list"
printf '%s' '{"volumeIndex":18446744073709551615,"sources":["/x","/y"],"destDir":"/","mode":"copy"}' >"$seeds/transfer"
printf '%s' ' [true, false, null, -0.5e+3, 1E2, "\u00e9\ud83d\ude00\n\t\"\\\/", {"k":1,"k":2}, [], {}] ' >"$seeds/kinds"
printf '%s' '{"passphrase":"p\u0000w","force":false}' >"$seeds/unlock"
"$build_dir/app/src/commands/fuzz/fuzz_arg_json" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$build_dir/" "$corpus" "$seeds"
