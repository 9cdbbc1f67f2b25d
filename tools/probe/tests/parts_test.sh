#!/usr/bin/env bash
# vprobe parts agrees with The Sleuth Kit's mmls (and pstat, sgdisk) on MBR
# and GPT disks and on bare APFS containers.
set -euo pipefail
vprobe=$1
fixtures=$2
for tool in mmls pstat sgdisk; do
  command -v "$tool" >/dev/null || { echo "skip: oracle tool $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
loop=""
cleanup() {
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # name expected actual (an empty expectation is a failure too)
  if [ -z "$2" ] || [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; echo "$2"; echo "--- vprobe"; echo "$3"; failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}

# Table entries as "index start end length name" from mmls. GPT slots count
# from 0 and empty names are "Partition N"; MBR rows are the primary table's
# own entries (slot 000:N, and the extended container as a Meta row).
mmls_gpt() {
  mmls "$@" | awk '$2 ~ /^[0-9]+$/ {
      name = ""; for (i = 6; i <= NF; i++) name = name (name == "" ? "" : " ") $i
      idx = $2 + 1; if (name == "") name = "Partition " idx
      printf "%d %d %d %d %s\n", idx, $3, $4, $5, name }'
}
mmls_mbr() {
  mmls "$@" | awk '($2 ~ /^000:/ || ($2 == "Meta" && $0 ~ /Extended \(0x/ && $0 !~ /Extended Table/)) {
      match($0, /\(0x[0-9a-fA-F]+\)/); type = toupper(substr($0, RSTART + 3, 2))
      printf "%d %d %d MBR-0x%s\n", $3, $4, $5, type }'
}
ours_gpt() {  # sector size
  "$vprobe" parts "$1" | awk -F'\t' -v b="$2" 'NR > 1 { printf "%d %d %d %d %s\n", $1, $2, $3, $5 / b, $9 }'
}
ours_mbr() {
  "$vprobe" parts "$1" | awk -F'\t' 'NR > 1 { printf "%d %d %d %s\n", $2, $3, $5 / 512, $7 }'
}

# MBR with an extended partition: the primary table's entries, not followed.
if gz="$fixtures/partition/dfvfs-mbr.raw.gz"; [ -f "$gz" ]; then
  gunzip -c "$gz" >"$work/mbr.raw"
  check "mbr scheme" "mbr	512	" "$("$vprobe" parts "$work/mbr.raw" | head -1)"
  check "mbr entries" "$(mmls_mbr "$work/mbr.raw")" "$(ours_mbr "$work/mbr.raw")"
else
  echo "skip mbr: $gz not found"
fi

# Bare containers: mmls finds no table, pstat finds the container at 0; our
# end LBA is its count of 4096-byte blocks.
for image in "$fixtures"/apfs/dfvfs-apfs.raw "$fixtures"/apfs/dissect-case_sensitive.bin.gz; do
  [ -f "$image" ] || { echo "skip: $image not found"; continue; }
  if [[ $image == *.gz ]]; then gunzip -c "$image" >"$work/bare.raw"; image=$work/bare.raw; fi
  if mmls "$image" >/dev/null 2>&1; then check "mmls sees no table in $image" "no table" "table"; fi
  size=$(stat -c %s "$image")
  blocks=$(pstat "$image" | awk -F: '/Number of Blocks/ { gsub(/ /, "", $2); print $2 }')
  check "bare $(basename "$image")" "raw-apfs	4096	
0	0	$blocks	0	$size	true	7C3457EF-0000-11AA-AA11-00306543ECAC		APFS Container" "$("$vprobe" parts "$image")"
done

# GPT at 512-byte sectors: empty slots between used ones, an APFS partition
# that is not first, names with spaces and non-ASCII letters, a partition
# whose type says Basic Data but which holds a container superblock.
gpt=$work/gpt.img
truncate -s 48M "$gpt"
sgdisk -n1:2048:+4M -t1:EF00 -c1:"  EFI system  " -n3:0:+8M -t3:AF0A -c3:"Données APFS" \
  -n5:0:+4M -t5:0700 -n6:0:+2M -t6:8300 -c6:"linux" >/dev/null "$gpt"
start5=$(sgdisk -i 5 "$gpt" | awk '/First sector/ { print $3 }')
printf 'NXSB' | dd of="$gpt" bs=1 seek=$((start5 * 512 + 32)) conv=notrunc status=none
check "gpt entries" "$(mmls_gpt "$gpt")" "$(ours_gpt "$gpt" 512)"
disk_guid=$(sgdisk -p "$gpt" | awk '/Disk identifier/ { print $4 }')
check "gpt header" "gpt	512	$disk_guid" "$("$vprobe" parts "$gpt" | head -1)"
for n in 1 3 5 6; do
  expected=$(sgdisk -i "$n" "$gpt" | awk '/GUID code/ { t = $4 } /unique GUID/ { u = $4 } END { print t "\t" u }')
  actual=$("$vprobe" parts "$gpt" | awk -F'\t' -v n="$n" '$1 == n { print $7 "\t" $8 }')
  check "gpt guids $n" "$expected" "$actual"
done
check "gpt apfs flags" "1 false
3 true
5 true
6 false" "$("$vprobe" parts "$gpt" | awk -F'\t' 'NR > 1 { print $1, $6 }')"

# GPT at 4096-byte sectors, written through a loop device with that sector
# size where the machine allows one.
if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null; then
  gpt4k=$work/gpt4k.img
  truncate -s 64M "$gpt4k"
  if loop=$(losetup -f --show -b 4096 "$gpt4k" 2>/dev/null); then
    sgdisk -n1:0:+8M -t1:EF00 -n2:0:+16M -t2:AF0A -c2:"Mac HD" -n3:0:0 -t3:8300 "$loop" >/dev/null 2>&1 || true
    sync
    losetup -d "$loop"; loop=""
    check "gpt 4k header" "gpt	4096" "$("$vprobe" parts "$gpt4k" | head -1 | cut -f1,2)"
    check "gpt 4k entries" "$(mmls_gpt -b 4096 "$gpt4k")" "$(ours_gpt "$gpt4k" 4096)"
  else
    echo "skip 4096-byte GPT: losetup cannot attach a loop device here"
  fi
else
  echo "skip 4096-byte GPT: needs root and losetup"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo ok
