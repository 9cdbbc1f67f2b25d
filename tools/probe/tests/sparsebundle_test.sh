#!/usr/bin/env bash
# vprobe opens a sparse bundle by content and reads a missing band as zeros;
# the synthetic fixture's 1 KiB bands are refused as below the safe minimum.
set -euo pipefail
vprobe=$1
fixture=$2/sparse/synthetic.sparsebundle
[ -d "$fixture" ] || { echo "skip: $fixture not found (../shared/fixtures absent)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
error=$("$vprobe" size "$fixture" 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] && [ "$error" = "Invalid disk image format: Sparsebundle band-size or total size outside safe bounds" ] ||
  { echo "synthetic bundle: got status $status, '$error'"; exit 1; }

# Its bands in a bundle of 4 KiB bands (any folder name): band 1 is missing.
bundle=$work/copy
mkdir -p "$bundle/bands"
sed -e 's|<integer>1024</integer>|<integer>4096</integer>|' -e 's|<integer>3072</integer>|<integer>12288</integer>|' \
  "$fixture/Info.plist" > "$bundle/Info.plist"
cp "$fixture/bands/0" "$fixture/bands/2" "$bundle/bands/"
[ "$("$vprobe" size "$bundle")" = "12288	sparsebundle" ] || { echo "copy does not open"; exit 1; }
{ cat "$fixture/bands/0"; head -c $((4096 - $(stat -c %s "$fixture/bands/0"))) /dev/zero; head -c 4096 /dev/zero
  cat "$fixture/bands/2"; head -c $((4096 - $(stat -c %s "$fixture/bands/2"))) /dev/zero; } > "$work/expected"
[ "$("$vprobe" read "$bundle" 0 12288 | sha256sum)" = "$(sha256sum < "$work/expected")" ] || { echo "bytes differ"; exit 1; }
[ "$("$vprobe" read "$bundle" 4096 4096 | sha256sum)" = "$(head -c 4096 /dev/zero | sha256sum)" ] ||
  { echo "missing band is not zeros"; exit 1; }
echo ok
