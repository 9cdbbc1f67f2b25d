#!/usr/bin/env bash
# Starting inputs for one of the block layer's fuzz targets: the shared
# fixtures' property lists and small images, disks partitioned with sfdisk and,
# given image-writer, UDIF images of one of them.
# usage: make_seeds.sh TARGET FIXTURES_DIR IMAGE_WRITER SEEDS_DIR
set -euo pipefail
target=$1
fixtures=$2
image_writer=$3
out=$4
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
for t in fuzz_plist fuzz_base64 fuzz_udif fuzz_partitions fuzz_discovery; do mkdir -p "$seeds/$t"; done

# Property lists: the real ones, and one of each form with every kind of value.
cp "$fixtures"/disktool/*.plist "$fixtures"/sparse/*/Info.plist "$seeds/fuzz_plist/" 2>/dev/null || true
cat >"$seeds/fuzz_plist/kinds.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>a</key><array><string> x &amp; &#233; </string><integer>-9223372036854775808</integer>
<integer>18446744073709551615</integer><real>-1.5e3</real><true/><false/><date>2001-01-01T00:00:00Z</date>
<data> AAEC
 /w== </data><dict/></array></dict></plist>
XML
printf '%s' '{ a = ("q\U00e9\n", bare.word, <0fab>, <*I-5>, <*R1.5>, <*BY>, <*D2001-01-01 00:00:00 +0000>); /* c */ b = {}; }' \
  >"$seeds/fuzz_plist/kinds.txt"
# bplist00: {a: 1, b: [true, "é" in UTF-16, <dead>]}, one-byte offsets and references.
{
  printf 'bplist00\xd2\x01\x02\x03\x04\x51a\x51b\x10\x01\xa3\x05\x06\x07\x09\x61\x00\xe9\x42\xde\xad'
  printf '\x08\x0d\x0f\x11\x13\x17\x18\x1b'                                # offset table
  printf '\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x1e'  # trailer
} >"$seeds/fuzz_plist/kinds.bplist"

printf '' >"$seeds/fuzz_base64/empty"
printf 'TWFu' >"$seeds/fuzz_base64/three"
printf 'TWE=' >"$seeds/fuzz_base64/two"
printf 'TQ==' >"$seeds/fuzz_base64/one"

# Disks: GPT with 512- and 4096-byte blocks (an APFS magic in a Linux partition),
# MBR with an extended partition, the real MBR disk and a bare container.
disks=$seeds/fuzz_partitions
if command -v sfdisk >/dev/null; then
  truncate -s 64K "$disks/gpt"
  printf 'label: gpt\nstart=40, size=24, type=%s, name="Fuzz"\nstart=64, size=24, type=%s\n' \
    7C3457EF-0000-11AA-AA11-00306543ECAC 0FC63DAF-8483-4772-8E79-3D69D8477DE4 |
    sfdisk -q --no-reread --no-tell-kernel "$disks/gpt" >/dev/null
  printf 'NXSB' | dd of="$disks/gpt" bs=1 seek=$((64 * 512 + 32)) conv=notrunc status=none
  truncate -s 64K "$disks/gpt4k"
  dd if="$disks/gpt" of="$disks/gpt4k" bs=512 skip=1 seek=8 count=1 conv=notrunc status=none
  dd if="$disks/gpt" of="$disks/gpt4k" bs=512 skip=2 seek=16 count=32 conv=notrunc status=none
  truncate -s 64K "$disks/mbr"
  printf 'label: dos\nstart=8, size=40, type=af\nstart=48, size=40, type=5\nstart=88, size=20, type=83\n' |
    sfdisk -q --no-reread --no-tell-kernel "$disks/mbr" >/dev/null
fi
if [ -f "$fixtures/partition/dfvfs-mbr.raw.gz" ]; then
  gzip -dc "$fixtures/partition/dfvfs-mbr.raw.gz" | head -c 65536 >"$disks/dfvfs-mbr" || true
fi
if [ -f "$fixtures/apfs/dfvfs-apfs.raw" ]; then head -c 65536 "$fixtures/apfs/dfvfs-apfs.raw" >"$disks/dfvfs-apfs"; fi

# UDIF: the small real images, the malformed ones and the GPT disk wrapped in each mode.
for dmg in "$fixtures"/udif/*.dmg "$fixtures"/udif/malformed/*; do
  if [ -f "$dmg" ] && [ "$(stat -c %s "$dmg")" -le 131072 ]; then cp "$dmg" "$seeds/fuzz_udif/"; fi
done
if [ -x "$image_writer" ] && [ -f "$disks/gpt" ]; then
  for mode in stored zlib mixed; do
    "$image_writer" udif "$disks/gpt" "$seeds/fuzz_udif/gpt-$mode.dmg" --chunk-sectors 16 --mode "$mode"
  done
fi

# Discovery: a machine with an internal disk, its APFS container and an external disk.
{
  cat <<'XML'
<plist><dict><key>AllDisksAndPartitions</key><array>
<dict><key>DeviceIdentifier</key><string>disk0</string><key>Content</key><string>GUID_partition_scheme</string>
<key>Size</key><integer>500277790720</integer><key>Partitions</key><array>
<dict><key>DeviceIdentifier</key><string>disk0s1</string><key>Content</key><string>EFI</string><key>Size</key><integer>1000</integer></dict>
<dict><key>DeviceIdentifier</key><string>disk0s2</string><key>Content</key><string>Apple_APFS</string></dict></array></dict>
<dict><key>DeviceIdentifier</key><string>disk3</string><key>APFSPhysicalStores</key><array><dict><key>DeviceIdentifier</key>
<string>disk0s2</string></dict></array><key>APFSVolumes</key><array><dict><key>DeviceIdentifier</key><string>disk3s1</string>
<key>VolumeName</key><string>Macintosh HD</string><key>MountPoint</key><string>/</string><key>CapacityInUse</key><integer>5</integer>
<key>Encryption</key><true/><key>MountedSnapshots</key><array><dict><key>SnapshotMountPoint</key><string>/</string></dict></array></dict>
</array></dict>
<dict><key>DeviceIdentifier</key><string>disk4</string><key>Content</key><string>FDisk_partition_scheme</string></dict>
</array></dict></plist>
XML
  printf '\0<plist><dict><key>WholeDisks</key><array><string>disk0</string><string>disk4</string></array></dict></plist>'
  printf '\0<plist><dict><key>WholeDisks</key><array><string>disk4</string></array></dict></plist>'
  printf '\0<plist><array><dict><key>BSD Name</key><string>disk0</string><key>IORegistryEntryName</key>'
  printf '<string>SSD Media</string><key>Whole</key><true/><key>Removable</key><false/></dict></array></plist>'
} >"$seeds/fuzz_discovery/machine"

cp -a "$seeds/$target/." "$out/"
