#!/usr/bin/env bash
# vprobe size and read give exactly the bytes that dd gives.
set -euo pipefail
vprobe=$1
image=$2/apfs/dfvfs-apfs.raw
[ -f "$image" ] || { echo "skip: $image not found (../shared/fixtures absent)"; exit 77; }

expected_size=$(stat -c %s "$image")
[ "$("$vprobe" size "$image")" = "$expected_size	raw" ] || { echo "size mismatch"; exit 1; }
for range in "0 4096" "4090 100" "$((expected_size - 1)) 1" "12345 200000"; do
  set -- $range
  ours=$("$vprobe" read "$image" "$1" "$2" | sha256sum)
  theirs=$(dd if="$image" bs=1M iflag=skip_bytes,count_bytes skip="$1" count="$2" status=none | sha256sum)
  [ "$ours" = "$theirs" ] || { echo "bytes differ at $range"; exit 1; }
done
if "$vprobe" read "$image" "$expected_size" 1 2>/dev/null; then echo "read past the end succeeded"; exit 1; fi
echo ok
