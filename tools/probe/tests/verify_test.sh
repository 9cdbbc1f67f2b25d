#!/usr/bin/env bash
# vprobe verify: sound images (real ones, every fixture profile, a fresh
# mkapfs container) are healthy; damaged mkapfs copies are not, and apfsck
# rejects each of them too; a copy whose newest checkpoint's object map is
# damaged opens at the checkpoint before and lists what it holds.
set -uo pipefail
vprobe=$1
fixtures=${2:-}
fixture=$(dirname "$vprobe")/../apfs-fixture/apfs-fixture
[ -x "$fixture" ] || { echo "skip: apfs-fixture is not built"; exit 77; }
command -v jq >/dev/null || { echo "skip: jq is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# IMAGE -> "healthy" or the failing items, one per line
verdict() {
  timeout 120 "$vprobe" verify "$1" > "$work/report.json" 2> "$work/err" || { echo "error: $(cat "$work/err")"; return; }
  jq -r '[.checks[] | select(.status != "pass" and .status != "locked") | "\(.scope): \(.status): \(.message)"] as $bad
    | if .healthy and ($bad | length) == 0 then "healthy"
      elif ($bad | length) > 0 then $bad | join("\n")
      else "unhealthy without a failing item" end' "$work/report.json"
}

if [ -n "$fixtures" ] && [ -d "$fixtures/apfs" ]; then
  for name in dfvfs-apfs.raw dissect-case_insensitive.bin.gz dissect-encrypted.bin.gz dissect-snapshot.bin.gz; do
    image=$work/${name%.gz}
    case $name in *.gz) gunzip -c "$fixtures/apfs/$name" > "$image" ;; *) cp "$fixtures/apfs/$name" "$image" ;; esac
    [ "$(verdict "$image")" = healthy ] || fail "$name: $(verdict "$image")"
    rm -f "$image"
  done
else
  echo "note: ../shared/fixtures absent; real images not checked"
fi

for profile in basic deep multi compressed sealed encrypted; do
  "$fixture" profile $profile "$work/$profile.img" || { fail "profile $profile not written"; continue; }
  [ "$(verdict "$work/$profile.img")" = healthy ] || fail "profile $profile: $(verdict "$work/$profile.img")"
done

# The fallback: xid 3's object map is damaged, xid 2 opens with the same files.
"$fixture" mutate newest-omap "$work/basic.img" "$work/torn.img" || fail "newest-omap not written"
xid=$("$vprobe" info "$work/torn.img" | jq .container.latestXid)
[ "$xid" = 2 ] || fail "newest-omap: opened at xid $xid, not 2"
[ "$("$vprobe" ls "$work/torn.img" 0 /)" = "$("$vprobe" ls "$work/basic.img" 0 /)" ] ||
  fail "newest-omap: the older checkpoint lists other entries"
[[ $(verdict "$work/torn.img") == "Container Checkpoint XID 3: fail: Checkpoint at block "*"Fletcher-64 checksum mismatch"* ]] ||
  fail "newest-omap: $(verdict "$work/torn.img")"

if command -v mkapfs >/dev/null && command -v apfsck >/dev/null; then
  fresh=$work/mkapfs.img
  truncate -s 600M "$fresh" && mkapfs "$fresh" >/dev/null 2>&1 || fail "mkapfs failed"
  [ "$(verdict "$fresh")" = healthy ] || fail "mkapfs container: $(verdict "$fresh")"
  # kind -> the start of the item (or open error) it must give
  while IFS='|' read -r kind expected; do
    damaged=$work/mk-$kind.img
    "$fixture" mutate "$kind" "$fresh" "$damaged" || { fail "mutation $kind not written"; continue; }
    apfsck "$damaged" >/dev/null 2>&1 && fail "$kind: apfsck accepts the copy"
    got=$(verdict "$damaged")
    [[ $got == "$expected"* ]] || fail "$kind: $got"
    rm -f "$damaged"
  done <<'TABLE'
old-checkpoint|Container Checkpoints (NXSB Ring): warn: Latest valid XID 1 across 2 checkpoint(s) (1 failed checksum)
newest-omap|error: Fletcher-64 checksum mismatch at block
omap-node|Container Object Map (OMAP): fail: OID
volume-omap-node|Volume 'untitled' OMAP: fail: OID
fs-leaf|Volume 'untitled' FS B-Tree: fail: OID
volume-superblock|Volume OID 1026: fail: Volume superblock could not be loaded: Fletcher-64 checksum mismatch
TABLE
else
  echo "note: mkapfs or apfsck missing; mkapfs copies not checked"
fi
[ $status = 0 ] && echo ok
exit $status
