#!/usr/bin/env bash
# vprobe snaps lists the 512 snapshots of the real snapshot image newest
# first, and --snapshot NAME makes ls, stat, walk and cat read the volume as
# of that snapshot; the live volume has no /file.
set -uo pipefail
vprobe=$1
fixtures=$2
gz=$fixtures/apfs/dissect-snapshot.bin.gz
[ -f "$gz" ] || { echo "skip: $gz not found"; exit 77; }
command -v python3 >/dev/null || { echo "skip: python3 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/snapshot.bin
gunzip -c "$gz" >"$image"
status=0
fail() { echo "FAIL: $*"; status=1; }

"$vprobe" snaps "$image" 0 >"$work/snaps.json" || fail "snaps failed"
python3 - "$work/snaps.json" <<'PY' || fail "snaps output"
import json, sys
snaps = json.load(open(sys.argv[1]))
assert [s["name"] for s in snaps] == ["Snapshot %d" % i for i in range(511, -1, -1)], "names or order"
assert list(snaps[0]) == ["name", "xid", "extentrefTreeOid", "sblockOid", "createTimeIso", "changeTimeIso",
                          "dataless"], list(snaps[0])
assert all(a["xid"] > b["xid"] for a, b in zip(snaps, snaps[1:])), "xids not descending"
PY

for i in 0 1 255 511; do
  name="Snapshot $i"
  [ "$("$vprobe" cat "$image" 0 /file --snapshot "$name")" = "$name" ] || fail "cat at $name"
  size=$("$vprobe" stat --snapshot "$name" "$image" 0 /file | python3 -c 'import json,sys; print(json.load(sys.stdin)["entry"]["sizeBytes"])')
  [ "$size" = "$(( ${#name} + 1 ))" ] || fail "stat at $name: size $size"
  "$vprobe" ls "$image" 0 / --snapshot "$name" | grep -q '"path": "/file"' || fail "ls at $name"
  "$vprobe" walk "$image" 0 --snapshot "$name" | grep -qx "file	$(( ${#name} + 1 ))	/file" || fail "walk at $name"
done

"$vprobe" stat "$image" 0 /file >/dev/null 2>&1 && fail "the live volume has a /file"
err=$("$vprobe" cat "$image" 0 /file --snapshot "snapshot 7" 2>&1 >/dev/null)
[ "$err" = "Path not found in APFS volume: Snapshot 'snapshot 7'" ] || fail "unknown snapshot: $err"
"$vprobe" ls "$image" 0 / --snapshot >/dev/null 2>&1 && fail "--snapshot without a name accepted"
exit $status
