#!/usr/bin/env bash
# vprobe snaps lists the 512 snapshots of the real snapshot image newest
# first, and --snapshot NAME makes ls, stat, walk and cat read the volume as
# of that snapshot; the live volume has no /file.
set -uo pipefail
vprobe=$1
fixtures=$2
gz=$fixtures/apfs/dissect-snapshot.bin.gz
[ -f "$gz" ] || { echo "skip: $gz not found"; exit 77; }
command -v jq >/dev/null || { echo "skip: jq is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=$work/snapshot.bin
gunzip -c "$gz" >"$image"
status=0
fail() { echo "FAIL: $*"; status=1; }

"$vprobe" snaps "$image" 0 >"$work/snaps.json" || fail "snaps failed"
[ "$(jq '[.[].name] == [range(511; -1; -1) | "Snapshot \(.)"]' "$work/snaps.json")" = true ] || fail "snaps: names or order"
# keys_unsorted keeps the order in which the fields were written.
[ "$(jq -c '.[0] | keys_unsorted' "$work/snaps.json")" = \
  '["name","xid","extentrefTreeOid","sblockOid","createTimeIso","changeTimeIso","dataless"]' ] ||
  fail "snaps: fields $(jq -c '.[0] | keys_unsorted' "$work/snaps.json")"
[ "$(jq '[.[].xid] | . as $x | all(range(1; length); $x[. - 1] > $x[.])' "$work/snaps.json")" = true ] ||
  fail "snaps: xids not descending"

for i in 0 1 255 511; do
  name="Snapshot $i"
  [ "$("$vprobe" cat "$image" 0 /file --snapshot "$name")" = "$name" ] || fail "cat at $name"
  size=$("$vprobe" stat --snapshot "$name" "$image" 0 /file | jq .entry.sizeBytes)
  [ "$size" = "$(( ${#name} + 1 ))" ] || fail "stat at $name: size $size"
  "$vprobe" ls "$image" 0 / --snapshot "$name" | grep '"path": "/file"' >/dev/null || fail "ls at $name"
  "$vprobe" walk "$image" 0 --snapshot "$name" | grep -x "file	$(( ${#name} + 1 ))	/file" >/dev/null || fail "walk at $name"
done

"$vprobe" stat "$image" 0 /file >/dev/null 2>&1 && fail "the live volume has a /file"
err=$("$vprobe" cat "$image" 0 /file --snapshot "snapshot 7" 2>&1 >/dev/null)
[ "$err" = "Path not found in APFS volume: Snapshot 'snapshot 7'" ] || fail "unknown snapshot: $err"
"$vprobe" ls "$image" 0 / --snapshot >/dev/null 2>&1 && fail "--snapshot without a name accepted"
exit $status
