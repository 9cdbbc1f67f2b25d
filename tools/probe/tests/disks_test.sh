#!/usr/bin/env bash
# vprobe disks prints the discovery report as JSON with its keys in order, and
# lists every disk lsblk lists, with the same size.
set -euo pipefail
vprobe=$1
for tool in jq lsblk; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
report=$("$vprobe" disks)
fail() { echo "FAIL $*"; exit 1; }

[ "$(jq -c 'keys_unsorted' <<<"$report")" = '["os","elevatedHint","disks"]' ] || fail "report keys"
[ "$(jq -r '.os' <<<"$report")" = macos ] || fail "os"
disk_keys='["identifier","devicePath","model","transport","sizeBytes","isInternal","isRemovable","isDiskImage","isSynthesized","hasApfs","primaryMountPoint","primaryVolumeName","partitions"]'
part_keys='["identifier","devicePath","name","fsType","sizeBytes","mountPoint","isApfs","isEncrypted"]'
jq -e --argjson d "$disk_keys" 'all(.disks[]; keys_unsorted == $d)' <<<"$report" >/dev/null || fail "disk keys"
jq -e --argjson p "$part_keys" 'all(.disks[].partitions[]; keys_unsorted == $p)' <<<"$report" >/dev/null ||
  fail "partition keys"

count=0
while read -r name size; do
  ours=$(jq -r --arg n "$name" '.disks[] | select(.identifier == $n) | .sizeBytes' <<<"$report")
  [ "$ours" = "$size" ] || fail "$name: lsblk says $size bytes, vprobe '$ours'"
  count=$((count + 1))
done < <(lsblk -b -d -n -o NAME,SIZE)
[ "$count" -gt 0 ] || fail "lsblk listed nothing"
echo ok
