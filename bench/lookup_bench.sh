#!/usr/bin/env bash
# One lookup and one listing in folders of 1,000 to 160,000 entries: `vprobe
# stat` of the folder's last file against `ifind -n` (The Sleuth Kit's name
# lookup), and `vprobe ls` of the folder against `fls`, on the same images in
# the same run, each with its time and peak memory (GNU time). A lookup
# should stay flat as the folder grows; the last columns give the listing's
# time and peak memory as a share of fls's (goal: 1.00 or less), for `vprobe
# ls` and for the app's own listing command through vinvoke (`list_apfs_dir`:
# open the image, then list the folder; its reply written whole).
# usage: bench/lookup_bench.sh BUILD_DIR [SIZES...]   (needs ifind, fls, pstat, GNU time)
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 40000 160000)
vprobe=$build/tools/probe/vprobe
vinvoke=$build/tools/invoke/vinvoke
fixture=$build/tools/apfs-fixture/apfs-fixture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # COMMAND... -> "SECONDS PEAK_KB"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1 || echo "failed: $*" >&2
  cat "$work/time"
}

printf "%8s | %22s %22s | %22s %22s %22s | %7s %7s | %7s %7s\n" entries "vprobe stat" "ifind -n" "vprobe ls" \
  "vinvoke list_apfs_dir" "fls" "ls/fls" "memory" "list" "memory"
for n in "${sizes[@]}"; do
  python3 - "$n" > "$work/wide.json" <<'PY'
import json, sys
n = int(sys.argv[1])
entries = [{"path": "/wide", "kind": "directory"}]
entries += [{"path": f"/wide/f{i:07d}.txt", "kind": "file", "text": f"{i}\n"} for i in range(n)]
print(json.dumps({"seed": 1, "volumes": [{"name": "Wide", "entries": entries}]}))
PY
  "$fixture" write "$work/wide.json" "$work/wide.img" > /dev/null
  cat "$work/wide.img" > /dev/null
  apsb=$(pstat "$work/wide.img" | awk '/APSB Block Number/ && !done {print $5; done = 1}')
  last=$(printf "f%07d.txt" $((n - 1)))
  read -r ours_stat ours_stat_kb < <(measure "$vprobe" stat "$work/wide.img" 0 "/wide/$last")
  read -r tsk_stat tsk_stat_kb < <(measure ifind -P apfs -B "$apsb" -n "/wide/$last" "$work/wide.img")
  read -r ours_ls ours_ls_kb < <(measure "$vprobe" ls "$work/wide.img" 0 /wide)
  printf '{"cmd":"open_apfs_source","args":{"path":"%s"}}\n{"cmd":"list_apfs_dir","args":{"volumeIndex":0,"path":"/wide"}}\n' \
    "$work/wide.img" > "$work/calls.jsonl"
  read -r ours_list ours_list_kb < <(measure "$vinvoke" < "$work/calls.jsonl")
  wide=$(ifind -P apfs -B "$apsb" -n /wide "$work/wide.img")
  read -r tsk_ls tsk_ls_kb < <(measure fls -P apfs -B "$apsb" "$work/wide.img" "$wide")
  printf "%8d | %9ss %8.1f MiB %9ss %8.1f MiB | %9ss %8.1f MiB %9ss %8.1f MiB %9ss %8.1f MiB | %7.2f %7.2f | %7.2f %7.2f\n" \
    "$n" "$ours_stat" "$(echo "$ours_stat_kb/1024" | bc -l)" "$tsk_stat" "$(echo "$tsk_stat_kb/1024" | bc -l)" \
    "$ours_ls" "$(echo "$ours_ls_kb/1024" | bc -l)" "$ours_list" "$(echo "$ours_list_kb/1024" | bc -l)" \
    "$tsk_ls" "$(echo "$tsk_ls_kb/1024" | bc -l)" \
    "$(echo "$ours_ls/($tsk_ls+0.005)" | bc -l)" "$(echo "$ours_ls_kb/$tsk_ls_kb" | bc -l)" \
    "$(echo "$ours_list/($tsk_ls+0.005)" | bc -l)" "$(echo "$ours_list_kb/$tsk_ls_kb" | bc -l)"
  rm -f "$work/wide.img" "$work/wide.img.manifest.json"
done
