#!/usr/bin/env bash
# vprobe reads every supported UDIF fixture byte for byte as qemu-img and 7zz
# decode it; images of other compressions open and fail on read with the
# unsupported-compression text; crafted images give a clear error.
set -euo pipefail
vprobe=$1
dir=$2/udif
[ -d "$dir" ] || { echo "skip: $dir not found (../shared/fixtures absent)"; exit 77; }
command -v qemu-img >/dev/null || { echo "skip: qemu-img not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for name in hfsplus_udro hfsplus_compressed dfvfs-hfsplus_zlib; do
  image=$dir/$name.dmg
  qemu-img convert -f dmg -O raw "$image" "$work/$name.raw" 2>/dev/null
  size=$(stat -c %s "$work/$name.raw")
  [ "$("$vprobe" size "$image")" = "$size	udif-dmg" ] || { echo "$name: size differs from qemu-img's $size"; exit 1; }
  ours=$("$vprobe" read "$image" 0 "$size" | sha256sum)
  [ "$ours" = "$(sha256sum < "$work/$name.raw")" ] || { echo "$name: bytes differ from qemu-img"; exit 1; }
  if command -v 7zz >/dev/null; then
    [ "$ours" = "$(7zz e -tdmg -so "$image" 2>/dev/null | sha256sum)" ] || { echo "$name: bytes differ from 7zz"; exit 1; }
  fi
  # A range that starts and ends inside chunks.
  [ "$("$vprobe" read "$image" 12345 700001 | sha256sum)" = \
    "$(dd if="$work/$name.raw" bs=1M iflag=skip_bytes,count_bytes skip=12345 count=700001 status=none | sha256sum)" ] ||
    { echo "$name: partial read differs"; exit 1; }
done

for kind in adc:80000004 bzip2:80000006 lzfse:80000007 lzma:80000008; do
  image=$dir/hfsplus_${kind%%:*}.dmg
  [ "$("$vprobe" size "$image")" = "4194304	udif-dmg" ] || { echo "$image does not open"; exit 1; }
  status=0
  error=$("$vprobe" read "$image" 0 4194304 2>&1 >/dev/null) || status=$?
  expected="Unsupported compression method in disk image: UDIF chunk type 0x${kind#*:} (convert DMG via 'hdiutil convert -format UDTO' for universal raw access)"
  [ "$status" = 1 ] && [ "$error" = "$expected" ] || { echo "$image: got status $status, '$error'"; exit 1; }
done

for name in mul_overflow oversized_alloc; do
  status=0
  error=$("$vprobe" size "$dir/malformed/$name.bin" 2>&1 >/dev/null) || status=$?
  [ "$status" = 1 ] && [ "$error" = "Invalid disk image format: Invalid UDIF XML plist bounds" ] ||
    { echo "$name: got status $status, '$error'"; exit 1; }
done
echo ok
