#!/usr/bin/env bash
# Builds every libFuzzer target of the project once, with clang++-19, in a build
# folder of its own (target vandrel-fuzz-targets of a tree configured with
# VANDREL_FUZZ=ON). Without clang it builds nothing and says so; the runs then
# skip. usage: build.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
if ! command -v clang++-19 >/dev/null; then
  echo "clang++-19 is not installed: the fuzz targets are not built and their runs skip"
  rm -rf "$build_dir"
  exit 0
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" -DVANDREL_FUZZ=ON -DVANDREL_BENCH=OFF >/dev/null
fi
# Half the processors: the other tests run beside this build.
jobs=$(( $(nproc) / 2 )); [ "$jobs" -ge 2 ] || jobs=2
cmake --build "$build_dir" -j "$jobs" --target vandrel-fuzz-targets
