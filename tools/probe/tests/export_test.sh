#!/usr/bin/env bash
# vprobe export against independent oracles: every file of the exported tree
# of the apfs-fixture profiles equals its manifest's SHA-256 (and icat where
# The Sleuth Kit reads it); a single file's reported sha256 equals sha256sum of
# the bytes written; exporting again replaces; holes stay holes; names that
# cannot stand on the host are refused; a size claiming 2^62 bytes fails
# cleanly; SIGINT cancels between chunks. No temporary is ever left behind,
# and one of a killed run is removed by the next export into its folder.
set -uo pipefail
vprobe=$1
fixture=$(dirname "$vprobe")/../apfs-fixture/apfs-fixture
[ -x "$fixture" ] || { echo "skip: apfs-fixture is not built"; exit 77; }
for tool in jq openssl; do command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
no_temporaries() {  # FOLDER
  local left
  left=$(find "$1" -name '.vandrel-*' 2>/dev/null)
  [ -z "$left" ] || fail "temporaries left in $1: $left"
}
field() { jq -r --arg k "$1" '.[$k] | if . == null then "" else . end'; }
files() {  # MANIFEST -> SHA256<TAB>INODE<TAB>PATH of the first volume's regular files
  jq -r '.volumes[0].entries[] | select(.kind == "file") | [.sha256, (.inode | tostring), .path] | join("\t")' "$1"
}

# Whole volumes, file by file.
for profile in basic compressed sealed; do
  image=$work/$profile.img
  "$fixture" profile $profile "$image" >/dev/null || { fail "profile $profile not written"; continue; }
  name=$(jq -r '.volumes[0].name' "$image.manifest.json")
  out=$work/out-$profile
  report=$("$vprobe" export "$image" 0 / "$out") || { fail "$profile: export failed"; continue; }
  [ "$(field destination <<<"$report")" = "$out/$name" ] || fail "$profile: destination $(field destination <<<"$report")"
  apsb=""
  if [ $profile = basic ] && command -v icat >/dev/null && command -v pstat >/dev/null; then
    apsb=$(pstat "$image" 2>/dev/null | awk '/APSB Block Number/ && !done {print $5; done = 1}')
  fi
  exported=0
  while IFS=$'\t' read -r sha inode path; do
    got=$(sha256sum "$out/$name$path" 2>/dev/null | cut -d' ' -f1)
    [ "$got" = "$sha" ] || fail "$profile $path: exported bytes differ from the manifest"
    if [ -n "$apsb" ]; then
      theirs=$(icat -B "$apsb" -P apfs "$image" "$inode" 2>/dev/null | sha256sum | cut -d' ' -f1)
      [ "$theirs" = "$got" ] || fail "$profile $path: icat disagrees with the export"
    fi
    exported=$((exported + 1))
  done < <(files "$image.manifest.json")
  [ "$(field filesExported <<<"$report")" = $exported ] || fail "$profile: filesExported $(field filesExported <<<"$report"), manifest $exported"
  no_temporaries "$out"
done

# One file with its digest; a second export replaces what is there.
image=$work/basic.img
single=$work/single
report=$("$vprobe" export "$image" 0 /Documents/report.bin "$single" --sha256) || fail "single export failed"
digest=$(field sha256 <<<"$report")
[ "$digest" = "$(sha256sum "$single/report.bin" | cut -d' ' -f1)" ] || fail "sha256 differs from sha256sum"
[ "$(field destination <<<"$report")" = "$single/report.bin" ] || fail "single destination"
echo junk >"$single/report.bin"
"$vprobe" export "$image" 0 /Documents/report.bin "$single" >/dev/null || fail "second export failed"
[ "$digest" = "$(sha256sum "$single/report.bin" | cut -d' ' -f1)" ] || fail "a second export did not replace the file"

# A file as it was at a snapshot (a real image: at "Snapshot i", /file holds "Snapshot i").
snapshots=${2:-}/apfs/dissect-snapshot.bin.gz
if [ -f "$snapshots" ]; then
  gunzip -c "$snapshots" >"$work/snap.img"
  "$vprobe" export "$work/snap.img" 0 /file "$work/snap" --snapshot "Snapshot 7" >/dev/null || fail "snapshot export failed"
  [ "$(cat "$work/snap/file")" = "Snapshot 7" ] || fail "snapshot export holds $(cat "$work/snap/file")"
fi

# Holes, names and a temporary's would-be name.
cat >"$work/names.json" <<'JSON'
{"seed":3,"volumes":[
 {"name":"Names","entries":[
  {"path":"/report","text":"r"}, {"path":"/report.part","text":"rp"},
  {"path":"/back\\slash","text":"b"},
  {"path":"/sparse","segments":[{"random":4096},{"hole":1073741824},{"random":4096},{"hole":8192}]}]},
 {"name":"a/b","entries":[{"path":"/f","text":"f"}]}]}
JSON
"$fixture" write "$work/names.json" "$work/names.img" >/dev/null || fail "names image not written"
out=$work/names
report=$("$vprobe" export "$work/names.img" 0 / "$out") || fail "names export failed"
[ "$(cat "$out/Names/report")" = r ] && [ "$(cat "$out/Names/report.part")" = rp ] || fail "report and report.part"
grep -qF 'Unsafe output path rejected (path traversal protection): back\\slash' <<<"$report" || fail "no warning for back\\slash"
[ ! -e "$out/Names/back\\slash" ] || fail "back\\slash written"
sparse_sha=$(jq -r '[.volumes[0].entries[] | select(.path == "/sparse") | .sha256][0]' "$work/names.img.manifest.json")
# openssl hashes the gigabyte of holes several times faster than sha256sum.
[ "$(openssl dgst -sha256 -r "$out/Names/sparse" | cut -d' ' -f1)" = "$sparse_sha" ] || fail "sparse content"
[ "$(stat -c %s "$out/Names/sparse")" = $((1073741824 + 8192 + 8192)) ] || fail "sparse size"
[ "$(stat -c %b "$out/Names/sparse")" -lt 2048 ] || fail "sparse file's holes were written out"
if err=$("$vprobe" export "$work/names.img" 1 / "$work/ab" 2>&1); then fail "volume a/b exported"; else
  [ "$err" = "Unsafe output path rejected (path traversal protection): a/b" ] || fail "a/b: $err"
fi
no_temporaries "$out"

# Folders deeper than 64 levels below the exported one are created empty,
# with one warning.
jq -n '{seed: 4, volumes: [{name: "Deep", entries: ([range(1; 67) | {path: ("/d" * .), kind: "directory"}]
  + [{path: ("/d" * 66 + "/f"), text: "deep"}])}]}' >"$work/deep.json"
"$fixture" write "$work/deep.json" "$work/deep.img" >/dev/null || fail "deep image not written"
report=$("$vprobe" export "$work/deep.img" 0 / "$work/deep") || fail "deep export failed"
[ "$(jq -c .warnings <<<"$report")" = '["Maximum directory recursion depth (64) reached"]' ] ||
  fail "deep warnings: $report"
[ "$(field dirsCreated <<<"$report")" = 66 ] || fail "deep dirsCreated $(field dirsCreated <<<"$report")"
last=$work/deep/Deep$(printf '/d%.0s' $(seq 1 65))
[ -d "$last" ] && [ -z "$(ls -A "$last")" ] || fail "the 65th folder is not there and empty"

# A size field claiming 2^62 bytes: refused by the host (ext4 and most others)
# or written as one hole, never read or filled with zeros.
"$fixture" mutate huge-size "$image" "$work/huge.img" >/dev/null || fail "huge-size image not written"
report=$("$vprobe" export "$work/huge.img" 0 / "$work/huge") || fail "huge export failed"
huge_file=$(jq -r '.warnings[] | select(endswith("File too large (os error 27)")) | split(": I/O error: File too large (os error 27)")[0]' <<<"$report")
if [ -z "$huge_file" ]; then  # a host that holds 2^62 bytes: one hole, next to nothing on disk
  big=$(find "$work/huge" -type f -size +1T)
  [ -n "$big" ] && [ "$(stat -c %b $big)" -lt 2048 ] || fail "the 2^62-byte file was neither refused nor a hole"
fi
no_temporaries "$work/huge"

# SIGINT while a 2^62-byte hole is hashed (on a tmpfs, which holds such a
# size) ends the export as cancelled and removes its temporary.
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/vandrel-export-XXXXXX)
  huge_path=$(jq -r '[.volumes[0].entries[] | select(.kind == "file" and .size > 0) | .path][0]' "$image.manifest.json")
  "$vprobe" export "$work/huge.img" 0 "$huge_path" "$shm" --sha256 >"$work/cancel.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    [ -n "$(find "$shm" -name '.vandrel-*' 2>/dev/null)" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -INT $pid 2>/dev/null
  wait $pid
  rc=$?
  [ $rc = 1 ] && grep -qx "Operation cancelled by user" "$work/cancel.out" || fail "cancel: status $rc, $(cat "$work/cancel.out")"
  [ -z "$(ls -A "$shm")" ] || fail "cancel left $(ls -A "$shm")"

  # Killed outright, the export leaves its temporary; the next export into
  # that folder removes it, and a user's look-alike name stays.
  echo "user's" >"$shm/.vandrel-notes.tmp"
  "$vprobe" export "$work/huge.img" 0 "$huge_path" "$shm" --sha256 >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    [ -n "$(find "$shm" -name '.vandrel-*.tmp' ! -name .vandrel-notes.tmp 2>/dev/null)" ] && break
    sleep 0.1
  done
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ "$(find "$shm" -name '.vandrel-*.tmp' ! -name .vandrel-notes.tmp | wc -l)" = 1 ] || fail "no temporary after kill -9"
  small=$(jq -r --arg huge "$huge_path" '[.volumes[0].entries[] | select(.kind == "file" and .path != $huge) | .path][0]' "$image.manifest.json")
  "$vprobe" export "$work/huge.img" 0 "$small" "$shm" >/dev/null || fail "export after kill -9 failed"
  [ "$(ls -A "$shm" | wc -l)" = 2 ] && [ -f "$shm/$(basename "$small")" ] && [ "$(cat "$shm/.vandrel-notes.tmp")" = "user's" ] ||
    fail "after kill -9 and a new export: $(ls -A "$shm")"
  rm -rf "$shm"
fi

exit $status
