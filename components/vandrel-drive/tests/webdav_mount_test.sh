#!/usr/bin/env bash
# A drive mounted read-only through FUSE with rclone holds exactly the tree
# that the engine reads: diff -r against the volume written out file by file
# with vprobe (links, pipes and devices are served as empty files).
set -uo pipefail
vprobe=$1
fixture=$2
for tool in rclone fusermount3 python3; do
  command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
[ -c /dev/fuse ] && [ -w /dev/fuse ] || { echo "skip: /dev/fuse is not usable here"; exit 77; }
work=$(mktemp -d)
server=""
cleanup() {
  mountpoint -q "$work/mnt" && fusermount3 -u "$work/mnt"
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export RCLONE_CONFIG=$work/rclone.conf
status=0
fail() { echo "FAIL: $*"; status=1; }

for profile in basic compressed; do
  image=$work/$profile.img
  "$fixture" profile $profile "$image" > /dev/null || { fail "profile $profile not written"; continue; }
  export_dir=$work/$profile-export
  mkdir -p "$export_dir"
  while IFS=$'\t' read -r kind size path; do
    case $kind in
      directory) mkdir -p "$export_dir$path" ;;
      file) "$vprobe" cat "$image" 0 "$path" > "$export_dir$path" || fail "vprobe cat $path" ;;
      *) : > "$export_dir$path" ;;
    esac
  done < <("$vprobe" walk "$image" 0)

  rm -f "$work/serve.out"  # never the previous profile's address
  "$vprobe" serve "$image" 0 > "$work/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
  read -r url token < "$work/serve.out" || { fail "$profile: drive did not start"; continue; }
  mkdir -p "$work/mnt"
  rclone mount --read-only --daemon -q :webdav: "$work/mnt" --webdav-url="$url" ||
    { fail "$profile: rclone mount failed"; kill $server; wait $server; server=""; continue; }
  diff -r "$work/mnt" "$export_dir" > "$work/diff.out" || { head -20 "$work/diff.out"; fail "$profile: the mounted drive differs"; }
  touch "$work/mnt/new-file" 2>/dev/null && fail "$profile: the mounted drive accepted a write"
  fusermount3 -u "$work/mnt"
  kill $server
  wait $server
  server=""
done
exit $status
