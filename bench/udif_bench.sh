#!/usr/bin/env bash
# UDIF read speed: a zlib image written by image-writer from a raw image of
# mixed content (SIZE_MIB, default 1024), read through open_source sequentially
# and at random 4 KiB pages, against qemu-img convert / qemu-io on the same
# image and libdeflate decoding the same chunks in a loop. Prints ratios.
# usage: bench/udif_bench.sh BUILD_DIR   (needs python3, qemu-img, qemu-io)
set -euo pipefail
trap 'echo "udif_bench.sh: failed at line $LINENO" >&2' ERR
build=${1:-build}
size_mib=${SIZE_MIB:-1024}
writer=$build/tools/image-writer/image-writer
bench=$build/bench/udif_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Per MiB: a quarter each of random bytes, zeros, text and counters, so chunks
# compress unevenly like a real disk.
python3 - "$work/disk.raw" "$size_mib" <<'PY'
import os, struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
quarter = 256 * 1024
with open(path, "wb") as out:
    for m in range(mib):
        out.write(os.urandom(quarter))
        out.write(bytes(quarter))
        out.write((f"line {m} of the bench disk, mixed content\n" * 7000).encode()[:quarter])
        out.write(b"".join(struct.pack("<QQ", m, i) for i in range(quarter // 16)))
PY
"$writer" udif "$work/disk.raw" "$work/disk.dmg" --mode zlib
size=$((size_mib << 20))
echo "image: ${size_mib} MiB raw, $(($(stat -c %s "$work/disk.dmg") >> 20)) MiB zlib UDIF, 1 MiB chunks"

VANDREL_UDIF_BENCH_IMAGE=$work/disk.dmg "$bench" --benchmark_format=json --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json >/dev/null

TIMEFORMAT=%R
qemu_seq=$( { time qemu-img convert -n --target-image-opts -f dmg "$work/disk.dmg" "driver=null-co,size=$size" \
  2>/dev/null; } 2>&1 )

# The same 2048 random pages as the bench program's, one qemu-io session.
python3 - "$size" > "$work/reads" <<'PY'
import random, sys
size = int(sys.argv[1])
rng = random.Random(1)
for _ in range(2048):
    print(f"read -q {rng.randrange(size // 4096) * 4096} 4k")
PY
args=()
while read -r line; do args+=(-c "$line"); done < "$work/reads"
qemu_random=$( { time qemu-io -f dmg -r "${args[@]}" "$work/disk.dmg" >/dev/null 2>&1; } 2>&1 )

python3 - "$work/ours.json" "$size" "$qemu_seq" "$qemu_random" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
size, qemu_seq, qemu_random = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
mib = lambda b: runs[b]["bytes_per_second"] / 2**20
ops = lambda b: runs[b]["items_per_second"]
seq, floor = mib("BM_SequentialRead"), mib("BM_LibdeflateLoop")
qseq = size / 2**20 / qemu_seq
rnd, rfloor, qrnd = ops("BM_RandomRead4K"), ops("BM_LibdeflateRandomChunk"), 2048 / qemu_random
print(f"sequential: ours {seq:8.1f} MiB/s  libdeflate loop {floor:8.1f} MiB/s  qemu-img convert {qseq:8.1f} MiB/s")
print(f"            ours/libdeflate {seq / floor:.2f}  ours/qemu-img {seq / qseq:.2f}")
print(f"random 4K:  ours {rnd:8.0f} reads/s  libdeflate chunk {rfloor:8.0f} reads/s  qemu-io {qrnd:8.0f} reads/s")
print(f"            ours/libdeflate {rnd / rfloor:.2f}  ours/qemu-io {rnd / qrnd:.2f}")
PY
