#!/usr/bin/env bash
# vprobe unlock and --passphrase-file: the encrypted real image unlocks with
# its passphrase and reads like the plain image of the same tree; a wrong
# passphrase is refused with the engine's text; every file of the
# apfs-fixture passphrase profile reads back to its manifest digest, also
# through a drive started with the passphrase file.
set -uo pipefail
vprobe=$1
fixtures=${2:-}
fixture=$(dirname "$vprobe")/../apfs-fixture/apfs-fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
wrong_text="Incorrect passphrase or unsupported APFS keybag encryption method."
checked=0

encrypted=$fixtures/apfs/dissect-encrypted.bin.gz
plain=$fixtures/apfs/dissect-case_insensitive.bin.gz
if [ -n "$fixtures" ] && [ -f "$encrypted" ] && [ -f "$plain" ]; then
  gunzip -c "$encrypted" > "$work/enc.img"
  gunzip -c "$plain" > "$work/plain.img"
  printf 'password\n' > "$work/right"
  printf 'passwort\n' > "$work/wrong"
  out=$("$vprobe" unlock "$work/enc.img" 0 --passphrase-file "$work/right") || fail "unlock failed: $out"
  [ "$(jq '.volumes[0].isUnlocked' <<<"$out")" = true ] || fail "unlock: volume not shown unlocked"
  if out=$("$vprobe" unlock "$work/enc.img" 0 --passphrase-file "$work/wrong" 2>&1); then
    fail "a wrong passphrase unlocked the volume"
  else
    [ "$out" = "$wrong_text" ] || fail "wrong passphrase: $out"
  fi
  out=$("$vprobe" unlock "$work/enc.img" 0 2>&1) && fail "unlock without a passphrase file succeeded"
  diff <("$vprobe" walk "$work/enc.img" 0 --passphrase-file "$work/right" | grep -v fseventsd) \
       <("$vprobe" walk "$work/plain.img" 0 | grep -v fseventsd) >/dev/null || fail "walk differs from the plain image"
  for path in /dir/file /dir/compressed-zlib-fork /dir/compressed-lzfse-xattr /hardlink; do
    cmp -s <("$vprobe" cat "$work/enc.img" 0 "$path" --passphrase-file "$work/right") \
           <("$vprobe" cat "$work/plain.img" 0 "$path") || fail "cat $path differs from the plain image"
    checked=$((checked + 1))
  done
  [ "$("$vprobe" stat "$work/enc.img" 0 /dir/file --passphrase-file "$work/right" | jq .entry.sizeBytes)" = 16 ] ||
    fail "stat with a passphrase"
  [ "$("$vprobe" ls "$work/enc.img" 0 /dir --passphrase-file "$work/right" | jq length)" -gt 20 ] || fail "ls with a passphrase"
fi

if [ -x "$fixture" ]; then
  "$fixture" profile passphrase "$work/pp.img" || fail "passphrase profile not written"
  manifest=$work/pp.img.manifest.json
  for v in 0 1; do
    jq -j ".volumes[$v].passphrase" "$manifest" > "$work/pp$v"  # no trailing newline
    while IFS=$'\t' read -r sha path; do
      ours=$("$vprobe" cat "$work/pp.img" $v "$path" --passphrase-file "$work/pp$v" | sha256sum | cut -d' ' -f1)
      [ "$ours" = "$sha" ] || fail "passphrase volume $v $path differs from its manifest"
      checked=$((checked + 1))
    done < <(jq -r ".volumes[$v].entries[] | select(.kind == \"file\") | [.sha256, .path] | @tsv" "$manifest")
  done
  # A drive unlocks like every other volume command; without the passphrase
  # it refuses to start.
  if command -v curl >/dev/null; then
    "$vprobe" serve "$work/pp.img" 0 >/dev/null 2>&1 && fail "a drive started over a locked volume"
    "$vprobe" serve "$work/pp.img" 0 --passphrase-file "$work/pp0" >"$work/serve.out" 2>"$work/serve.err" &
    server=$!
    for _ in $(seq 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
    if read -r url _ <"$work/serve.out"; then
      read -r sha path < <(jq -r '.volumes[0].entries[] | select(.kind == "file") | [.sha256, .path] | @tsv' "$manifest" | head -1)
      [ "$(curl -sf "${url%/}$path" | sha256sum | cut -d' ' -f1)" = "$sha" ] || fail "the drive serves $path wrong"
      checked=$((checked + 1))
    else
      fail "no drive with --passphrase-file: $(cat "$work/serve.err")"
    fi
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
fi

[ $checked -gt 0 ] || { echo "skip: neither the fixtures nor apfs-fixture are here"; exit 77; }
exit $status
