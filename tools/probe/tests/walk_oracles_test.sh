#!/usr/bin/env bash
# vprobe walk lists the same paths and kinds as fls -r and the same paths as
# fsapfsinfo -H on every real image; vprobe info agrees with pstat.
set -euo pipefail
vprobe=$1
fixtures=$2/apfs
[ -d "$fixtures" ] || { echo "skip: $fixtures not found (../shared/fixtures absent)"; exit 77; }
for tool in fls pstat fsapfsinfo jq; do
  command -v $tool >/dev/null || { echo "skip: oracle $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
first() { grep -m1 -oP "$1" <<<"$container" | head -1; }  # the first match of a pattern in pstat's text
check() { if [ "$2" != "$3" ]; then echo "MISMATCH $1"; diff <(echo "$2") <(echo "$3") | head -20; status=1; fi; }

for image in "$fixtures"/*.raw "$fixtures"/*.gz; do
  name=$(basename "$image")
  case $name in *encrypted*) continue ;; esac  # neither oracle decrypts
  if [[ $name == *.gz ]]; then gunzip -c "$image" > "$work/${name%.gz}"; image=$work/${name%.gz}; fi
  container=$(pstat "$image")
  apsb=$(awk '/APSB Block Number/ && !done {print $5; done = 1}' <<<"$container")

  ours=$("$vprobe" walk "$image" 0 | awk -F'\t' '{print $1 "\t" $3}' | LC_ALL=C sort)
  theirs=$(fls -r -p -B "$apsb" -P apfs "$image" | awk -F'\t' '{
      split($1, t, " "); k = substr(t[1], 1, 1);
      kind = (k == "d") ? "directory" : (k == "r") ? "file" : (k == "l") ? "symlink" : "other";
      print kind "\t/" $2 }' | LC_ALL=C sort)
  check "$name: walk vs fls -r" "$ours" "$theirs"

  ours_paths=$(echo "$ours" | cut -f2 | LC_ALL=C sort)
  # fsapfsinfo gives up on some images (a multi-level snapshot tree); fls
  # still covers those.
  if hierarchy=$(fsapfsinfo -H "$image" 2>/dev/null); then
    theirs_paths=$(echo "$hierarchy" | sed -n 's|^/{[0-9a-f-]*}\(/.\+\)$|\1|p' | LC_ALL=C sort)
    check "$name: walk vs fsapfsinfo -H" "$ours_paths" "$theirs_paths"
  else
    echo "note: fsapfsinfo cannot read $name"
  fi

  info=$("$vprobe" info "$image")
  ours_info=$(jq -r '.container | "\(.blockSize) \(.blockCount) \(.freeBytes / .blockSize | floor) \(.volumes | length) \(.volumes[0].name)"' <<<"$info")
  theirs_info="$(first 'Block Size:\s+\K\d+') $(first 'Number of Blocks:\s+\K\d+') $(first 'Number of Free Blocks:\s+\K\d+')"
  theirs_info+=" $(grep -o 'APSB Block Number' <<<"$container" | wc -l) $(first 'Name \(Role\): \K.*(?= \()')"
  check "$name: info vs pstat" "$ours_info" "$theirs_info"
done
[ $status = 0 ] && echo ok
exit $status
