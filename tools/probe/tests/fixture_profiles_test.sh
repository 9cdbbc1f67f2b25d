#!/usr/bin/env bash
# Images written by apfs-fixture: vprobe walk lists exactly the manifest's
# entries for every profile and wrapper, and damaged copies end in the
# expected errors (or a clean listing), never a crash or a hang.
set -uo pipefail
vprobe=$1
fixture=$(dirname "$vprobe")/../apfs-fixture/apfs-fixture
[ -x "$fixture" ] || { echo "skip: apfs-fixture is not built"; exit 77; }
command -v jq >/dev/null || { echo "skip: jq is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

manifest_lines() {  # MANIFEST VOLUME -> KIND<TAB>SIZE<TAB>PATH, sorted
  jq -r --argjson v "$2" '.volumes[$v].entries[] | [.kind, (.size | tostring), .path] | join("\t")' "$1" | LC_ALL=C sort
}

for profile in basic deep multi; do
  image=$work/$profile.img
  "$fixture" profile $profile "$image" || { fail "profile $profile not written"; continue; }
  volumes=$(jq '.volumes | length' "$image.manifest.json")
  for ((v = 0; v < volumes; v++)); do
    ours=$(timeout 300 "$vprobe" walk "$image" $v | LC_ALL=C sort)
    [ "$ours" = "$(manifest_lines "$image.manifest.json" $v)" ] || fail "$profile volume $v differs from its manifest"
  done
  [ $profile = multi ] && rm -f "$image"
done
deep=$work/deep.img

basic=$work/basic.img
expected=$(manifest_lines "$basic.manifest.json" 0)
for wrap in gpt mbr udif sparsebundle; do
  if ! "$fixture" profile basic "$work/w-$wrap" --wrap $wrap 2>"$work/err"; then
    echo "note: --wrap $wrap not available: $(cat "$work/err")"; continue
  fi
  ours=$(timeout 300 "$vprobe" walk "$work/w-$wrap" 0 | LC_ALL=C sort)
  [ "$ours" = "$expected" ] || fail "basic wrapped as $wrap differs from its manifest"
done

latest_xid() { "$vprobe" info "$1" | jq .container.latestXid; }
run_probe() {  # KIND ARGS... -> sets rc and out; a crash or a hang fails
  local kind=$1; shift
  out=$(timeout 120 "$vprobe" "$@" 2>&1); rc=$?
  if [ $rc -ne 0 ] && [ $rc -ne 1 ]; then fail "$kind: vprobe $1 ended with status $rc (crash or hang)"; fi
}
for kind in checkpoint-checksum block-size btree-cycle shared-subtree address-past-end truncated huge-count huge-size; do
  damaged=$work/m-$kind.img
  # Tree damage needs index nodes, which only the deep profile's tree has.
  case $kind in btree-cycle|shared-subtree) source=$deep ;; *) source=$basic ;; esac
  if ! "$fixture" mutate $kind "$source" "$damaged" 2>"$work/err"; then
    echo "note: mutation $kind not available: $(cat "$work/err")"; continue
  fi
  run_probe $kind info "$damaged"; info_rc=$rc; info_out=$out
  run_probe $kind walk "$damaged" 0; walk_rc=$rc; walk_out=$out
  # Details of the root and of every listed path read attributes and extents
  # too: one process reads them all, going on past a path that gives an error.
  mapfile -t paths < <(echo "$walk_out" | grep -P '^[a-z]+\t' | head -40 | cut -f3)
  run_probe $kind stat "$damaged" 0 / "${paths[@]}"
  case $kind in
    checkpoint-checksum)
      [ $info_rc = 0 ] && [ "$(latest_xid "$damaged")" -lt "$(latest_xid "$source")" ] ||
        fail "$kind: does not open at an older checkpoint" ;;
    block-size)
      [ "$info_out" = "Invalid APFS structure: Invalid APFS block size: 6000" ] || fail "$kind: $info_out" ;;
    btree-cycle|shared-subtree|huge-count)
      [ $walk_rc = 1 ] && [[ $walk_out == *"Invalid APFS structure"* ]] || fail "$kind: walk gave $walk_rc: ${walk_out:0:200}" ;;
    address-past-end)
      [ $walk_rc = 0 ] || fail "$kind: listing failed: ${walk_out:0:200}" ;;
    huge-size)
      [ $walk_rc = 0 ] && [[ $walk_out == *4611686018427387904* ]] || fail "$kind: size not shown: ${walk_out:0:200}" ;;
  esac
done
[ $status = 0 ] && echo ok
exit $status
