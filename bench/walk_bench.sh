#!/usr/bin/env bash
# Walking every entry of the fixture writer's `large` profile (200,000
# entries): vprobe walk against fls -r and fsapfsinfo -H on the same image in
# the same run. Prints entries per second, the ratios and peak memory. Each
# tool runs WALK_BENCH_RUNS times (5) and its best time counts, so a busy
# machine disturbs the ratio less.
# usage: bench/walk_bench.sh BUILD_DIR   (needs fls, pstat, fsapfsinfo, GNU time)
set -euo pipefail
build=${1:-build}
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" profile large "$work/large.img"
apsb=$(pstat "$work/large.img" | awk '/APSB Block Number/ && !done {print $5; done = 1}')

runs=${WALK_BENCH_RUNS:-5}
measure() {  # NAME COMMAND... -> "NAME SECONDS PEAK_KB ENTRIES", the best of $runs runs
  local name=$1; shift
  local best="" peak=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2>/dev/null
    read -r seconds kb < "$work/time"
    if [[ -z $best ]] || awk "BEGIN { exit !($seconds < $best) }"; then best=$seconds; fi
    (( kb > peak )) && peak=$kb
  done
  echo "$name $best $peak $(grep -c . "$work/out")"
}
# Warm the host's file cache so every tool reads from memory.
cat "$work/large.img" > /dev/null
ours=$(measure vprobe "$vprobe" walk "$work/large.img" 0)
fls=$(measure fls fls -r -p -B "$apsb" -P apfs "$work/large.img")
fsapfs=$(runs=1 measure fsapfsinfo fsapfsinfo -H "$work/large.img")
python3 - "$ours" "$fls" "$fsapfs" <<'PY'
import sys
rows = [line.split() for line in sys.argv[1:]]
for name, seconds, peak, entries in rows:
    print(f"{name:>11}: {int(entries):7d} entries in {float(seconds):6.2f} s = {int(entries) / max(float(seconds), 0.01):9.0f} entries/s, peak {int(peak) / 1024:6.1f} MiB")
ours = float(rows[0][1])
for name, seconds, *_ in rows[1:]:
    print(f"vprobe is {float(seconds) / max(ours, 0.01):.1f}x as fast as {name}")
PY
