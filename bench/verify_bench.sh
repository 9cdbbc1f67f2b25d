#!/usr/bin/env bash
# Verifying the fixture writer's `large` profile: blocks checked per second
# by vprobe verify, against a sequential read of the same number of blocks
# of the same image, and vprobe verify against apfsck on a large fresh mkapfs
# container, all in the same run.
# usage: bench/verify_bench.sh BUILD_DIR   (needs mkapfs, apfsck, python3, GNU time)
set -euo pipefail
build=${1:-build}
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # COMMAND... -> elapsed seconds; output to $work/out
  /usr/bin/time -f "%e" -o "$work/time" "$@" > "$work/out" 2>/dev/null || true
  cat "$work/time"
}
checked() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["totalBlocksChecked"])' "$work/out"; }

"$fixture" profile large "$work/large.img"
cat "$work/large.img" > /dev/null  # every tool reads from the host's file cache
verify_s=$(seconds "$vprobe" verify "$work/large.img")
blocks=$(checked)
read_s=$(seconds dd if="$work/large.img" of=/dev/null bs=4096 count="$blocks")

truncate -s 16G "$work/mkapfs.img"
mkapfs "$work/mkapfs.img" > /dev/null
cat "$work/mkapfs.img" > /dev/null
mk_verify_s=$(seconds "$vprobe" verify "$work/mkapfs.img")
mk_blocks=$(checked)
apfsck_s=$(seconds apfsck "$work/mkapfs.img")

python3 - "$blocks" "$verify_s" "$read_s" "$mk_blocks" "$mk_verify_s" "$apfsck_s" <<'PY'
import sys
blocks, verify_s, read_s, mk_blocks, mk_verify_s, apfsck_s = (float(x) for x in sys.argv[1:])
rate = lambda n, s: n / max(s, 0.01)
print(f"large profile: {int(blocks)} metadata blocks verified in {verify_s:.2f} s = {rate(blocks, verify_s):.0f} blocks/s")
print(f"sequential read of {int(blocks)} blocks: {read_s:.2f} s = {rate(blocks, read_s):.0f} blocks/s")
print(f"verification runs at {rate(blocks, verify_s) / rate(blocks, read_s):.2f}x the sequential read rate")
print(f"16 GiB mkapfs container: vprobe verify {mk_verify_s:.2f} s ({int(mk_blocks)} blocks), apfsck {apfsck_s:.2f} s;"
      f" vprobe is {apfsck_s / max(mk_verify_s, 0.01):.1f}x as fast")
PY
