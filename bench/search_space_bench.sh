#!/usr/bin/env bash
# Search and space analysis over every entry of the fixture writer's `large`
# profile (200,000 entries) against fls -r -p -l on the same image in the same
# run: entries per second, the ratio to fls and peak memory. The search asks
# for a name no entry has, so it reads the whole volume rather than stopping
# at its limit.
# usage: bench/search_space_bench.sh BUILD_DIR   (needs fls, pstat, GNU time)
set -euo pipefail
build=${1:-build}
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" profile large "$work/large.img"
apsb=$(pstat "$work/large.img" | awk '/APSB Block Number/ && !done {print $5; done = 1}')
entries=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["volumes"][0]["entries"]))' \
  "$work/large.img.manifest.json")

measure() {  # NAME COMMAND... -> "NAME SECONDS PEAK_KB"
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2>/dev/null
  read -r seconds peak < "$work/time"
  echo "$name $seconds $peak"
}
# Warm the host's file cache so every tool reads from memory.
cat "$work/large.img" > /dev/null
search=$(measure search "$vprobe" search "$work/large.img" 0 / "no-such-name")
space=$(measure space "$vprobe" space "$work/large.img" 0 /)
fls=$(measure fls fls -r -p -l -B "$apsb" -P apfs "$work/large.img")
python3 - "$entries" "$search" "$space" "$fls" <<'PY'
import sys
entries = int(sys.argv[1])
rows = [line.split() for line in sys.argv[2:]]
for name, seconds, peak in rows:
    print(f"{name:>6}: {entries:7d} entries in {float(seconds):6.2f} s = {entries / max(float(seconds), 0.01):9.0f} entries/s, peak {int(peak) / 1024:6.1f} MiB")
fls = float(rows[-1][1])
for name, seconds, _ in rows[:-1]:
    print(f"{name} is {fls / max(float(seconds), 0.01):.1f}x as fast as fls -r -p -l")
PY
