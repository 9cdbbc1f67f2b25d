#!/usr/bin/env bash
# vprobe cat of every regular file of every real image equals what The Sleuth
# Kit reads, compared by SHA-256: one tsk_recover per image copies out the
# plain files, and icat reads the ones it leaves out (compressed ones); a file
# neither reads counts as empty. The Sleuth Kit reads zlib and LZVN but not
# LZFSE: an LZFSE file of the compressed-lzfse-* pair must equal its zlib twin,
# which it did check.
# At most 200 files per image keep the run short.
set -euo pipefail
vprobe=$1
fixtures=$2/apfs
[ -d "$fixtures" ] || { echo "skip: $fixtures not found (../shared/fixtures absent)"; exit 77; }
for tool in fls icat tsk_recover pstat; do
  command -v $tool >/dev/null || { echo "skip: oracle $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
  declare -A inode_of=()
  listing=$(fls -r -p -B "$apsb" -P apfs "$image" | awk -F'\t' '$1 ~ /^r\/r/ {split($1, a, " "); sub(":", "", a[2]); print a[2] "\t" $2}')
  while IFS=$'\t' read -r inode path; do inode_of[$path]=$inode; done <<<"$listing"
  while IFS=$'\t' read -r inode path; do
    ours=$("$vprobe" cat "$image" 0 "/$path" | sha256sum | cut -d' ' -f1) || { echo "FAIL $name /$path: cat failed"; status=1; continue; }
    case $path in
      */compressed-lzfse-*) theirs_path=${path/compressed-lzfse-/compressed-zlib-} ;;
      *) theirs_path=$path ;;
    esac
    if [ -f "$recovered/$theirs_path" ]; then
      theirs=$(sha256sum <"$recovered/$theirs_path" | cut -d' ' -f1)
    else
      theirs=$({ icat -B "$apsb" -P apfs "$image" "${inode_of[$theirs_path]:-0}" 2>/dev/null || true; } | sha256sum | cut -d' ' -f1)
    fi
    if [ "$ours" != "$theirs" ]; then echo "MISMATCH $name /$path"; status=1; fi
    checked=$((checked + 1))
  done < <(head -n 200 <<<"$listing")
  unset inode_of
  rm -rf "$work/${name%.gz}" "$recovered"
done
echo "$checked files compared"
[ $status = 0 ] && echo ok
exit $status
