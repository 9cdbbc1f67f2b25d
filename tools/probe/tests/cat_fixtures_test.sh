#!/usr/bin/env bash
# vprobe cat of every regular file of every apfs-fixture profile equals the
# manifest's SHA-256 (compressed, sealed and encrypted volumes included; an
# encrypted volume's key comes from its manifest), and equals icat where The
# Sleuth Kit reads the file (plain volumes, zlib and LZVN). Without its key an
# encrypted volume's file reads fail as locked.
set -uo pipefail
vprobe=$1
fixture=$(dirname "$vprobe")/../apfs-fixture/apfs-fixture
[ -x "$fixture" ] || { echo "skip: apfs-fixture is not built"; exit 77; }
command -v jq >/dev/null || { echo "skip: jq is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

files() {  # MANIFEST VOLUME -> SHA256<TAB>INODE<TAB>PATH of regular files
  jq -r --argjson v "$2" '.volumes[$v].entries[] | select(.kind == "file") | [.sha256, (.inode | tostring), .path] | join("\t")' "$1"
}
manifest_field() { jq -r --arg f "$2" '.volumes | if $f == "count" then length else .[$f | tonumber].key // "" end' "$1"; }

checked=0
for profile in basic multi compressed sealed encrypted; do
  image=$work/$profile.img
  "$fixture" profile $profile "$image" || { fail "profile $profile not written"; continue; }
  manifest=$image.manifest.json
  apsb=""
  if command -v icat >/dev/null && command -v pstat >/dev/null; then
    apsb=$(pstat "$image" 2>/dev/null | awk '/APSB Block Number/ && !done {print $5; done = 1}')
  fi
  volumes=$(manifest_field "$manifest" count)
  for ((v = 0; v < volumes; v++)); do
    key=$(manifest_field "$manifest" $v)
    while IFS=$'\t' read -r sha inode path; do
      ours=$(VANDREL_PROBE_VOLUME_KEY=$key "$vprobe" cat "$image" $v "$path" | sha256sum | cut -d' ' -f1) ||
        fail "$profile volume $v $path: cat failed"
      [ "$ours" = "$sha" ] || fail "$profile volume $v $path differs from its manifest"
      checked=$((checked + 1))
      # icat reads the first volume of plain profiles; it knows no LZFSE,
      # no raw inline kind and no sealed file-extent tree.
      if [ -n "$apsb" ] && [ $v = 0 ] && [ -z "$key" ] && [ $profile != sealed ] && [[ $path != /lzfse/* ]] &&
         [ "$path" != /raw-inline.txt ]; then
        theirs=$(icat -B "$apsb" -P apfs "$image" "$inode" 2>/dev/null | sha256sum | cut -d' ' -f1)
        [ "$theirs" = "$sha" ] || fail "$profile $path: icat disagrees with the manifest"
      fi
    done < <(files "$manifest" $v)
    if [ -n "$key" ]; then
      first=$(files "$manifest" $v | sed -n 1p | cut -f3)
      if out=$("$vprobe" cat "$image" $v "$first" 2>&1 >/dev/null); then
        fail "$profile volume $v read without its key"
      else
        [ "$out" = "Volume is encrypted and locked. Unlock with a valid passphrase first." ] ||
          fail "$profile volume $v without key: $out"
      fi
    fi
  done
  if [ $profile = compressed ]; then
    out=$("$vprobe" cat "$image" 0 /ZLIB 2>&1 >/dev/null) && fail "cat of a directory succeeded"
    [ "$out" = "Not a regular file: /zlib" ] || fail "cat of a directory: $out"
  fi
  rm -f "$image"
done
echo "$checked files compared"
[ $status = 0 ] && echo ok
exit $status
