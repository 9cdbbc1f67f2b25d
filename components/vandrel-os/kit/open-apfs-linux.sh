#!/usr/bin/env bash
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
echo "=== Vandrel Linux Helper ==="

# A program next to this script runs only when it matches the kit's SHA256SUMS.
verified() {
  local name="$1"
  [[ -x "$SCRIPT_DIR/$name" && -f "$SCRIPT_DIR/SHA256SUMS" ]] || return 1
  (cd "$SCRIPT_DIR" && grep -E "^[0-9a-f]{64}  $name\$" SHA256SUMS | sha256sum --check --status --strict 2>/dev/null)
}

BIN=""
if verified vandrel-linux-x86_64; then
  BIN="$SCRIPT_DIR/vandrel-linux-x86_64"
else
  if [[ -e "$SCRIPT_DIR/vandrel-linux-x86_64" ]]; then
    echo "vandrel-linux-x86_64 does not match SHA256SUMS; not running it." >&2
  fi
  BIN="$(command -v vandrel || true)"
fi

if [[ -n "$BIN" ]]; then
  "$BIN" disks
  echo
  echo "Start Virtual Drive: $BIN serve /dev/sdX --port 18443"
  echo "Mount in Nautilus/Dolphin: gio mount dav://127.0.0.1:18443/"
else
  echo "Place 'vandrel-linux-x86_64' next to this script or install 'vandrel' in PATH."
fi
