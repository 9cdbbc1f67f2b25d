#!/usr/bin/env bash
# vprobe info, ls and stat write the records with the fixed camelCase keys in
# their fixed order, and fail with the engine's display texts.
set -euo pipefail
vprobe=$1
image=$2/apfs/dfvfs-apfs.raw
[ -f "$image" ] || { echo "skip: $image not found (../shared/fixtures absent)"; exit 77; }
command -v python3 >/dev/null || { echo "skip: python3 is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$vprobe" info "$image" > info.json.tmp
"$vprobe" ls "$image" 0 / > ls.json.tmp
"$vprobe" stat "$image" 0 /a_directory/a_file > stat.json.tmp
python3 - <<'PY'
import json
def keys(path):
    return json.load(open(path), object_pairs_hook=lambda pairs: pairs)
entry = ["inode", "privateId", "name", "path", "kind", "sizeBytes", "allocedBytes", "mode", "permissions", "uid",
         "gid", "createdIso", "modifiedIso", "accessedIso", "isCompressed", "compressionLabel", "symlinkTarget",
         "xattrCount"]
info = keys("info.json.tmp")
assert [k for k, _ in info] == ["sourcePath", "sourceKind", "partitionMap", "selectedPartitionIndex", "container",
                                "checkpoints"], info
container = dict(info)["container"]
assert [k for k, _ in container] == ["uuid", "blockSize", "blockCount", "totalBytes", "freeBytes", "usedBytes",
                                     "latestXid", "checkpointCount", "hasKeylocker", "sourceKind", "volumes"]
volume = dict(container)["volumes"][0]
assert [k for k, _ in volume] == ["index", "oid", "name", "uuid", "role", "isEncrypted", "isUnlocked",
                                  "isCaseInsensitive", "isSealed", "usedBytes", "quotaBytes", "reserveBytes",
                                  "numFiles", "numDirectories", "numSymlinks", "numSnapshots", "formattedBy",
                                  "lastModIso"]
assert [k for k, _ in dict(info)["checkpoints"][0]] == ["blockPaddr", "xid", "checksumValid", "volumeCount",
                                                        "isLatest"]
assert [k for k, _ in dict(info)["partitionMap"]] == ["scheme", "sectorSize", "diskGuid", "totalSizeBytes",
                                                      "partitions"]
listing = keys("ls.json.tmp")
assert [dict(e)["name"] for e in listing] == [".fseventsd", "a_directory", "a_link", "passwords.txt"], listing
assert all([k for k, _ in e] == entry for e in listing)
stat = keys("stat.json.tmp")
assert [k for k, _ in stat] == ["entry", "nlinkOrChildren", "bsdFlags", "internalFlags", "xattrs", "extents"]
assert [k for k, _ in dict(stat)["xattrs"][0]] == ["name", "sizeBytes", "inline", "previewUtf8", "previewHex"]
assert [k for k, _ in dict(stat)["extents"][0]] == ["logicalOffset", "lengthBytes", "physBlock", "cryptoId"]
PY

expect_error() {  # EXPECTED ARGS...
  local expected=$1; shift
  if out=$("$vprobe" "$@" 2>&1); then echo "succeeded: $*"; exit 1; fi
  [ "$out" = "$expected" ] || { echo "wrong error for $*: $out"; exit 1; }
}
expect_error "Not a directory: /passwords.txt" ls "$image" 0 /PASSWORDS.TXT
expect_error "Path not found in APFS volume: /nope" stat "$image" 0 '  \nope/. '
expect_error "Volume not found: index 1" ls "$image" 1 /
expect_error "No APFS container or partition found in source" info /dev/null
echo ok
