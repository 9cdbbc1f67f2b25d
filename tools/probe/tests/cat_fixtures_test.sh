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

files() {  # MANIFEST VOLUME -> SHA256<TAB>INODE<TAB>SIZE<TAB>PATH of regular files
  jq -r --argjson v "$2" '.volumes[$v].entries[] | select(.kind == "file") | [.sha256, (.inode | tostring), (.size | tostring), .path] | join("\t")' "$1"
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
    # One cat reads every file of the volume; the manifest's sizes cut its
    # output apart again (perl, one process), and one sha256sum hashes the pieces
    # and icat's reads.
    shas=() inodes=() sizes=() paths=()
    while IFS=$'\t' read -r sha inode size path; do
      shas+=("$sha") inodes+=("$inode") sizes+=("$size") paths+=("$path")
    done < <(files "$manifest" $v)
    parts=$work/parts
    rm -rf "$parts" && mkdir "$parts"
    if [ ${#paths[@]} -gt 0 ]; then
      VANDREL_PROBE_VOLUME_KEY=$key "$vprobe" cat "$image" $v "${paths[@]}" > "$work/joined" 2> "$work/err" ||
        fail "$profile volume $v: cat failed: $(cat "$work/err")"
      total=0
      for size in "${sizes[@]}"; do total=$((total + size)); done
      perl -e 'my $dir = shift; my $i = 0; binmode STDIN;
        for my $size (@ARGV) { read(STDIN, my $piece, $size) // die "$!\n"; open(my $out, ">:raw", "$dir/ours." . $i++) or die "$!\n"; print $out $piece; close $out }' \
        "$parts" "${sizes[@]}" < "$work/joined" || fail "$profile volume $v: cannot cut the output apart"
      [ "$(stat -c %s "$work/joined")" = $total ] ||
        fail "$profile volume $v: cat gave $(stat -c %s "$work/joined") bytes, its files hold $total"
      for i in "${!paths[@]}"; do
        path=${paths[$i]}
        # icat reads the first volume of plain profiles; it knows no LZFSE,
        # no raw inline kind and no sealed file-extent tree.
        if [ -n "$apsb" ] && [ $v = 0 ] && [ -z "$key" ] && [ $profile != sealed ] && [[ $path != /lzfse/* ]] &&
           [ "$path" != /raw-inline.txt ]; then
          icat -B "$apsb" -P apfs "$image" "${inodes[$i]}" > "$parts/theirs.$i" 2>/dev/null
        fi
      done
      declare -A hash=()
      while read -r digest piece; do hash[$piece]=$digest; done < <(cd "$parts" && sha256sum -- *)
      for i in "${!paths[@]}"; do
        [ "${hash[ours.$i]}" = "${shas[$i]}" ] || fail "$profile volume $v ${paths[$i]} differs from its manifest"
        if [ -n "${hash[theirs.$i]:-}" ] && [ "${hash[theirs.$i]}" != "${shas[$i]}" ]; then
          fail "$profile ${paths[$i]}: icat disagrees with the manifest"
        fi
        checked=$((checked + 1))
      done
      unset hash
    fi
    if [ -n "$key" ]; then
      first=$(files "$manifest" $v | sed -n 1p | cut -f4)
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
