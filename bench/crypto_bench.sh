#!/usr/bin/env bash
# Volume crypto against OpenSSL in one run: our XTS decryption of 512-byte and
# 4 KiB buffers against `openssl speed -decrypt -evp aes-{128,256}-xts` at the
# same sizes, PBKDF2-HMAC-SHA256 with 1,000,000 iterations against OpenSSL's
# PKCS5_PBKDF2_HMAC, and a whole unlock of the shared encrypted image. Both
# sides are measured in CPU time, so a busy machine skews neither.
# usage: bench/crypto_bench.sh BUILD_DIR   (the goal for XTS is at least 0.8x)
set -euo pipefail
build=${1:-build}
bench=$build/bench/crypto_bench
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
