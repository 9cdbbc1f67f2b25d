#!/usr/bin/env bash
# Opt-in: builds the drive's tests with ThreadSanitizer in their own build
# folder and runs them (the drive is the program's most threaded part). Not
# part of `make test`, as a third full build would cost more than it finds
# there. usage: components/vandrel-drive/tests/run_tsan.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-tsan}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" > /dev/null
cmake --build "$build" -j "${JOBS:-3}" --target vandrel-drive-tests apfs-fixture
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/components/vandrel-drive/vandrel-drive-tests"
