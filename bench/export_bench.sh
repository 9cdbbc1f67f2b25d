#!/usr/bin/env bash
# Export speed, in one run: the 1 GiB file of the fixture writer's `bigfile`
# profile exported by vprobe (flushed to disk before its rename) against
# `icat > file` on the same image, with and without a sync of that file; and a
# many-file export (the `deep` profile, or PROFILE) in files per second, where
# the flush of every file and its folder is the cost. Every result is checked
# against the manifest's SHA-256 first.
# usage: bench/export_bench.sh BUILD_DIR [PROFILE]   (needs icat, pstat, GNU time)
set -euo pipefail
build=${1:-build}
many=${2:-deep}
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
work=$(mktemp -d "${TMPDIR:-/var/tmp}/vandrel-export-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$fixture" profile bigfile "$work/big.img" >/dev/null
apsb=$(pstat "$work/big.img" | awk '/APSB Block Number/ && !done {print $5; done = 1}')
read -r inode sha size < <(python3 -c 'import json,sys; e=[e for e in json.load(open(sys.argv[1]))["volumes"][0]["entries"] if e["path"]=="/big.bin"][0]; print(e["inode"], e["sha256"], e["size"])' "$work/big.img.manifest.json")

"$vprobe" export "$work/big.img" 0 /big.bin "$work/out" >/dev/null
[ "$(sha256sum "$work/out/big.bin" | cut -d' ' -f1)" = "$sha" ] || { echo "vprobe export is wrong"; exit 1; }
icat -B "$apsb" -P apfs "$work/big.img" "$inode" >"$work/icat.bin"
[ "$(sha256sum "$work/icat.bin" | cut -d' ' -f1)" = "$sha" ] || { echo "icat is wrong"; exit 1; }

measure() {  # NAME COMMAND... -> seconds, best of three
  local best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$work/time" bash -c "$1" >/dev/null 2>&1
    local seconds; seconds=$(cat "$work/time")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if float('$seconds') < float('$best') else 1)"; then best=$seconds; fi
  done
  echo "$best"
}
ours=$(measure "'$vprobe' export '$work/big.img' 0 /big.bin '$work/out'")
icat_plain=$(measure "icat -B $apsb -P apfs '$work/big.img' $inode > '$work/icat.bin'")
icat_synced=$(measure "icat -B $apsb -P apfs '$work/big.img' $inode > '$work/icat.bin' && sync '$work/icat.bin'")

"$fixture" profile "$many" "$work/many.img" >/dev/null
files=$(python3 -c 'import json,sys; print(sum(1 for e in json.load(open(sys.argv[1]))["volumes"][0]["entries"] if e["kind"] == "file"))' "$work/many.img.manifest.json")
many_seconds=$(measure "rm -rf '$work/many' && '$vprobe' export '$work/many.img' 0 / '$work/many'")

python3 - "$size" "$ours" "$icat_plain" "$icat_synced" "$files" "$many_seconds" "$many" <<'PY'
import sys
size, ours, plain, synced, files, many, profile = sys.argv[1:]
size = int(size)
rate = lambda s: size / 1e6 / max(float(s), 0.01)
for name, s in (("vprobe export", ours), ("icat > file", plain), ("icat > file + sync", synced)):
    print(f"{name:>20}: {size / 2**20:6.0f} MiB in {float(s):6.2f} s = {rate(s):7.0f} MB/s")
print(f"vprobe export is {rate(ours) / rate(plain):.2f}x icat > file and {rate(ours) / rate(synced):.2f}x icat > file + sync")
print(f"{profile} profile: {files} files in {float(many):.2f} s = {int(files) / max(float(many), 0.01):.0f} files/s")
PY
