#!/usr/bin/env bash
# Volume crypto against OpenSSL in one run: our XTS decryption of 512-byte and
# 4 KiB buffers against `openssl speed -decrypt -evp aes-{128,256}-xts` at the
# same sizes, PBKDF2-HMAC-SHA256 with 1,000,000 iterations against OpenSSL's
# PKCS5_PBKDF2_HMAC, and a whole unlock of the shared encrypted image. Both
# sides are measured in CPU time, so a busy machine skews neither. Then a
# whole 1 GiB file of an encrypted volume read into a pipe: `vprobe cat`
# against xts_reader_bench, a plain reader (1 MiB pread, OpenSSL EVP AES-XTS
# per 512-byte unit) given the same file's extents, best of three with a warm
# host file cache, wall time and the reader's CPU time.
# usage: bench/crypto_bench.sh BUILD_DIR [MiB]   (the goal for both is at least 0.8x)
set -euo pipefail
build=${1:-build}
mib=${2:-1024}
bench=$build/bench/crypto_bench
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
reference=$build/bench/xts_reader_bench
fixtures=${VANDREL_FIXTURES:-$(dirname "$0")/../../shared/fixtures}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -f "$fixtures/apfs/dissect-encrypted.bin.gz" ]; then
  gunzip -c "$fixtures/apfs/dissect-encrypted.bin.gz" > "$work/encrypted.bin"
  export VANDREL_ENCRYPTED_IMAGE=$work/encrypted.bin
fi

"$bench" --benchmark_format=json --benchmark_min_time=1 > "$work/ours.json"
for bits in 128 256; do
  for size in 512 4096; do
    openssl speed -decrypt -seconds 2 -bytes $size -mr -evp aes-$bits-xts 2>/dev/null |
      awk -F: -v name="aes${bits}_$size" '/^\+F:/ {print name, $4}'  # bytes per second
  done
done > "$work/openssl.txt"

python3 - "$work/ours.json" "$work/openssl.txt" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
openssl = dict(line.split() for line in open(sys.argv[2]))
print(f"{'XTS decrypt':<16}{'ours MB/s':>12}{'openssl MB/s':>14}{'ratio':>8}")
for name, theirs in openssl.items():
    ours = runs[f"BM_XtsDecrypt/{name}"]["bytes_per_second"]
    print(f"{name:<16}{ours / 1e6:>12.0f}{float(theirs) / 1e6:>14.0f}{ours / float(theirs):>8.2f}")
ours, theirs = runs["BM_Pbkdf2"]["real_time"], runs["BM_OpenSslPbkdf2"]["real_time"]
print(f"PBKDF2 1,000,000 iterations: ours {ours:.0f} ms, OpenSSL {theirs:.0f} ms, speed ratio {theirs / ours:.2f}")
unlock = runs.get("BM_UnlockEncryptedImage", {})
if "real_time" in unlock:
    print(f"whole unlock of the encrypted image (100,000 iterations): {unlock['real_time']:.1f} ms")
else:
    print("whole unlock: skipped (shared fixtures absent)")
PY

# A whole encrypted file, read as a user's script would: into a pipe.
key=$(python3 -c 'import os; print(os.urandom(32).hex())')
cat >"$work/encrypted.json" <<JSON
{"seed": 5, "volumes": [{"name": "Locked", "key": "$key", "passphrase": "bench", "iterations": 1000,
  "entries": [{"path": "/big.bin", "segments": [{"random": $((mib << 20))}]}]}]}
JSON
"$fixture" write "$work/encrypted.json" "$work/file.img" >/dev/null
rm -f "$work/encrypted.bin"
printf bench >"$work/passphrase"
stat_json=$("$vprobe" stat "$work/file.img" 0 /big.bin --passphrase-file "$work/passphrase")
read -r size block_size extents < <(python3 -c '
import json, sys
s = json.loads(sys.argv[1])
print(s["entry"]["sizeBytes"], sys.argv[2], " ".join("%d:%d:%d" % (e["physBlock"], e["lengthBytes"], e["cryptoId"]) for e in s["extents"]))' \
  "$stat_json" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("blockSize", 4096))' "$work/file.img.manifest.json")")
sha=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["volumes"][0]["entries"][0]["sha256"])' "$work/file.img.manifest.json")
read_ours() { "$vprobe" cat "$work/file.img" 0 /big.bin --passphrase-file "$work/passphrase"; }
read_theirs() { "$reference" "$work/file.img" "$size" "$block_size" $extents <<<"$key"; }
[ "$(read_ours | sha256sum | cut -d' ' -f1)" = "$sha" ] || { echo "vprobe cat reads the encrypted file wrong"; exit 1; }
[ "$(read_theirs | sha256sum | cut -d' ' -f1)" = "$sha" ] || { echo "the reference reads the encrypted file wrong"; exit 1; }
measure() {  # FUNCTION -> "WALL CPU" seconds, best of three
  local best_wall="" best_cpu=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    # CPU time of the reader alone; its output goes through a pipe.
    { TIMEFORMAT="%U %S"; time "$1"; } 2>"$work/cpu" | cat >/dev/null
    end=$(date +%s.%N)
    read -r best_wall best_cpu < <(python3 -c '
import sys
wall = float(sys.argv[2]) - float(sys.argv[1]); cpu = sum(map(float, open(sys.argv[3]).read().split()))
bw, bc = sys.argv[4:6]
print(min(wall, float(bw)) if bw else wall, min(cpu, float(bc)) if bc else cpu)' "$start" "$end" "$work/cpu" "$best_wall" "$best_cpu")
  done
  echo "$best_wall $best_cpu"
}
read -r ours_wall ours_cpu < <(measure read_ours)
read -r theirs_wall theirs_cpu < <(measure read_theirs)
python3 - "$size" "$ours_wall" "$ours_cpu" "$theirs_wall" "$theirs_cpu" <<'PY'
import sys
size = int(sys.argv[1]); ow, oc, tw, tc = map(float, sys.argv[2:6])
mb = size / 1e6
print(f"whole encrypted file of {size / 2**20:.0f} MiB into a pipe:")
print(f"  vprobe cat   {ow:6.2f} s wall ({mb / ow:6.0f} MB/s), {oc:6.2f} s CPU")
print(f"  plain EVP    {tw:6.2f} s wall ({mb / tw:6.0f} MB/s), {tc:6.2f} s CPU")
print(f"  speed ratio: {tw / ow:.2f}x wall, {tc / oc:.2f}x CPU")
PY
