#!/usr/bin/env bash
# vprobe cat of every regular file of every real image equals icat's output.
# The Sleuth Kit reads zlib and LZVN but not LZFSE: an LZFSE file of the
# compressed-lzfse-* pair must equal its zlib twin, which icat did check.
# At most 200 files per image keep the run short.
set -euo pipefail
vprobe=$1
fixtures=$2/apfs
[ -d "$fixtures" ] || { echo "skip: $fixtures not found (../shared/fixtures absent)"; exit 77; }
for tool in fls icat pstat; do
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
  while IFS=$'\t' read -r inode path; do
    ours=$("$vprobe" cat "$image" 0 "/$path" | sha256sum | cut -d' ' -f1) || { echo "FAIL $name /$path: cat failed"; status=1; continue; }
    case $path in
      */compressed-lzfse-*) twin=${path/compressed-lzfse-/compressed-zlib-}
        twin_inode=$(fls -r -p -B "$apsb" -P apfs "$image" | awk -F'\t' -v p="$twin" '$2 == p {split($1, a, " "); sub(":", "", a[2]); print a[2]}')
        theirs=$({ icat -B "$apsb" -P apfs "$image" "$twin_inode" 2>/dev/null || true; } | sha256sum | cut -d' ' -f1) ;;
      *) theirs=$({ icat -B "$apsb" -P apfs "$image" "$inode" 2>/dev/null || true; } | sha256sum | cut -d' ' -f1) ;;
    esac
    if [ "$ours" != "$theirs" ]; then echo "MISMATCH $name /$path"; status=1; fi
    checked=$((checked + 1))
  done < <(fls -r -p -B "$apsb" -P apfs "$image" | awk -F'\t' '$1 ~ /^r\/r/ {split($1, a, " "); sub(":", "", a[2]); print a[2] "\t" $2}' | head -n 200)
  rm -f "$work/${name%.gz}"
done
echo "$checked files compared"
[ $status = 0 ] && echo ok
exit $status
