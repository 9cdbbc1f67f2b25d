#!/usr/bin/env bash
# Reading the 1 GiB file of the fixture writer's `bigfile` profile: vprobe cat
# against icat on the same image and against cat of the raw image (the
# physical limit), in one run. Prints MB/s and the ratios; every reader's
# output is checked against the manifest's SHA-256 first.
# usage: bench/cat_bench.sh BUILD_DIR   (needs icat, pstat, GNU time)
set -euo pipefail
build=${1:-build}
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" profile bigfile "$work/big.img"
apsb=$(pstat "$work/big.img" | awk '/APSB Block Number/ && !done {print $5; done = 1}')
read -r inode sha size < <(python3 -c 'import json,sys; e=[e for e in json.load(open(sys.argv[1]))["volumes"][0]["entries"] if e["path"]=="/big.bin"][0]; print(e["inode"], e["sha256"], e["size"])' "$work/big.img.manifest.json")

# Correct first, then timed into a pipe with a warm host file cache.
[ "$("$vprobe" cat "$work/big.img" 0 /big.bin | sha256sum | cut -d' ' -f1)" = "$sha" ] || { echo "vprobe cat is wrong"; exit 1; }
[ "$(icat -B "$apsb" -P apfs "$work/big.img" "$inode" | sha256sum | cut -d' ' -f1)" = "$sha" ] || { echo "icat is wrong"; exit 1; }
image_size=$(stat -c %s "$work/big.img")

measure() {  # NAME BYTES COMMAND... -> "NAME SECONDS BYTES" (best of three)
  local name=$1 bytes=$2; shift 2
  local best=""
  for _ in 1 2 3; do
    # Into a pipe, as a user's script reads it.
    /usr/bin/time -f "%e" -o "$work/time" "$@" 2>/dev/null | cat > /dev/null
    local seconds; seconds=$(cat "$work/time")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if float('$seconds') < float('$best') else 1)"; then best=$seconds; fi
  done
  echo "$name $best $bytes"
}
ours=$(measure "vprobe cat" "$size" "$vprobe" cat "$work/big.img" 0 /big.bin)
theirs=$(measure icat "$size" icat -B "$apsb" -P apfs "$work/big.img" "$inode")
limit=$(measure "cat image" "$image_size" cat "$work/big.img")
python3 - "$ours" "$theirs" "$limit" <<'PY'
import sys
rows = [line.rsplit(" ", 2) for line in sys.argv[1:]]
speed = {}
for name, seconds, size in rows:
    speed[name] = int(size) / 1e6 / max(float(seconds), 0.01)
    print(f"{name:>10}: {int(size) / 2**20:7.0f} MiB in {float(seconds):6.2f} s = {speed[name]:8.0f} MB/s")
print(f"vprobe cat is {speed['vprobe cat'] / speed['icat']:.2f}x icat and {speed['vprobe cat'] / speed['cat image']:.2f}x cat of the raw image")
PY
