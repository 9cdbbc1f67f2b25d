#!/usr/bin/env bash
# vprobe cat of every regular file of every real image equals what The Sleuth
# Kit reads, compared by SHA-256: one tsk_recover per image copies out the
# plain files, and icat reads the ones it leaves out (compressed ones); a file
# neither reads counts as empty. The Sleuth Kit reads zlib and LZVN but not
# LZFSE: an LZFSE file of the compressed-lzfse-* pair must equal its zlib twin,
# which it did check.
# Our side is one `vprobe export` of the whole volume per image; the first 20
# files of each image also go through `vprobe cat` itself (one process for the
# 20, whose output must equal the exported files joined), and so does a file
# the export names differently (a name it had to make safe for the host).
# At most 200 files per image keep the run short.
set -euo pipefail
vprobe=$1
fixtures=$2/apfs
[ -d "$fixtures" ] || { echo "skip: $fixtures not found (../shared/fixtures absent)"; exit 77; }
for tool in fls icat tsk_recover pstat jq; do
  command -v $tool >/dev/null || { echo "skip: oracle $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The SHA-256 of every file below folder $2, into the associative array named
# $1, keyed by the path below the folder: one sha256sum for the whole tree.
hash_tree() {
  local -n into=$1
  local line
  [ -d "$2" ] || return 0
  while IFS= read -r -d '' line; do into[${line:66}]=${line:0:64}; done \
    < <(cd "$2" && find . -type f -printf '%P\0' | xargs -0 -r sha256sum -z --)
}

status=0
checked=0
for image in "$fixtures"/*.raw "$fixtures"/*.gz; do
  name=$(basename "$image")
  case $name in *encrypted*) continue ;; esac  # no oracle decrypts
  if [[ $name == *.gz ]]; then gunzip -c "$image" > "$work/${name%.gz}"; image=$work/${name%.gz}; fi
  apsb=$(pstat "$image" | awk '/APSB Block Number/ && !done {print $5; done = 1}')
  recovered=$work/recovered
  rm -rf "$recovered"
  tsk_recover -a -B "$apsb" -P apfs "$image" "$recovered" >/dev/null 2>&1 || true
  ours_dir=$work/ours
  rm -rf "$ours_dir"
  # The export writes the volume's root as a folder named after the volume.
  if report=$("$vprobe" export "$image" 0 / "$ours_dir"); then
    ours_dir=$(jq -r .destination <<<"$report")
  else
    echo "FAIL $name: export failed"; status=1
  fi
  declare -A inode_of=() ours_hash=() theirs_hash=()
  hash_tree ours_hash "$ours_dir"
  hash_tree theirs_hash "$recovered"
  listing=$(fls -r -p -B "$apsb" -P apfs "$image" | awk -F'\t' '$1 ~ /^r\/r/ {split($1, a, " "); sub(":", "", a[2]); print a[2] "\t" $2}')
  while IFS=$'\t' read -r inode path; do inode_of[$path]=$inode; done <<<"$listing"
  index=0
  cat_paths=()  # the first 20 files that the export holds too
  while IFS=$'\t' read -r inode path; do
    index=$((index + 1))
    if [ -z "${ours_hash[$path]:-}" ]; then
      ours=$("$vprobe" cat "$image" 0 "/$path" | sha256sum | cut -d' ' -f1) || { echo "FAIL $name /$path: cat failed"; status=1; continue; }
    else
      ours=${ours_hash[$path]}
      if [ $index -le 20 ]; then cat_paths+=("$path"); fi
    fi
    case $path in
      */compressed-lzfse-*) theirs_path=${path/compressed-lzfse-/compressed-zlib-} ;;
      *) theirs_path=$path ;;
    esac
    if [ -n "${theirs_hash[$theirs_path]:-}" ]; then
      theirs=${theirs_hash[$theirs_path]}
    else
      theirs=$({ icat -B "$apsb" -P apfs "$image" "${inode_of[$theirs_path]:-0}" 2>/dev/null || true; } | sha256sum | cut -d' ' -f1)
    fi
    if [ "$ours" != "$theirs" ]; then echo "MISMATCH $name /$path"; status=1; fi
    checked=$((checked + 1))
  done < <(head -n 200 <<<"$listing")
  # What the export wrote equals The Sleuth Kit's reading (above); cat must
  # give the same bytes. On a difference each file is read again alone, to
  # name the one that differs.
  if [ ${#cat_paths[@]} -gt 0 ]; then
    joined=$("$vprobe" cat "$image" 0 "${cat_paths[@]/#//}" | sha256sum | cut -d' ' -f1) || joined=failed
    if [ "$joined" != "$(cd "$ours_dir" && cat -- "${cat_paths[@]}" | sha256sum | cut -d' ' -f1)" ]; then
      named=0
      for path in "${cat_paths[@]}"; do
        ours=$("$vprobe" cat "$image" 0 "/$path" | sha256sum | cut -d' ' -f1) || ours=failed
        if [ "$ours" != "${ours_hash[$path]}" ]; then echo "MISMATCH $name /$path: cat differs from the export"; named=1; fi
      done
      if [ $named = 0 ]; then echo "MISMATCH $name: cat of ${cat_paths[*]} joined differs"; fi
      status=1
    fi
  fi
  unset inode_of ours_hash theirs_hash
  rm -rf "$work/${name%.gz}" "$recovered" "$work/ours"
done
echo "$checked files compared"
[ $status = 0 ] && echo ok
exit $status
