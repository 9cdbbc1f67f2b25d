#!/usr/bin/env bash
# The drive beside nginx (with its WebDAV listing module) and rclone's WebDAV
# server, all three serving the same files, measured with wrk in one run:
# - GETs spread over 10,000 distinct 4 KiB files, and of one 64 MiB file;
# - PROPFIND Depth 1 of that 10,000-entry folder.
# Every request closes its connection (the drive's own mode), for all three
# alike. Then 32 concurrent PROPFINDs of a 100,000-entry folder, served from
# an image and from a host folder, with the drive's peak resident memory.
# Prints the figures and the drive's ratios; the served bytes are checked
# first.
# usage: bench/webdav_bench.sh BUILD_DIR   (needs wrk, nginx with the dav_ext
#        module, rclone, curl, python3)
set -euo pipefail
build=${1:-build}
vprobe=$(realpath "$build/tools/probe/vprobe")
fixture=$(realpath "$build/tools/apfs-fixture/apfs-fixture")
seconds=${BENCH_SECONDS:-8}
dav_ext=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
[ -f "$dav_ext" ] || { echo "nginx's dav_ext module is missing ($dav_ext)"; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# The files on disk (what nginx and rclone serve) and the image the drive
# serves, made from the same bytes.
mkdir -p "$work/export/many" "$work/wide"
python3 - "$work" <<'PY'
import json, os, random, sys
work = sys.argv[1]
rng = random.Random(11)
entries = [{"path": "/many", "kind": "directory"}]
for i in range(10000):
    path = f"/many/f{i:05d}.bin"
    with open(f"{work}/export{path}", "wb") as out:
        out.write(rng.randbytes(4096))
    entries.append({"path": path, "kind": "file", "contentFile": f"{work}/export{path}"})
with open(f"{work}/export/large.bin", "wb") as out:
    out.write(rng.randbytes(64 << 20))
entries.append({"path": "/large.bin", "kind": "file", "contentFile": f"{work}/export/large.bin"})
json.dump({"seed": 11, "volumes": [{"name": "Bench", "entries": entries}]}, open(f"{work}/bench.json", "w"))
wide = [{"path": "/wide", "kind": "directory"}]
for i in range(100000):
    name = f"entry-{i:06d}.txt"
    open(f"{work}/wide/{name}", "w").close()
    wide.append({"path": f"/wide/{name}", "kind": "file", "text": ""})
json.dump({"seed": 12, "volumes": [{"name": "Wide", "entries": wide}]}, open(f"{work}/wide.json", "w"))
PY
"$fixture" write "$work/bench.json" "$work/bench.img" > /dev/null
"$fixture" write "$work/wide.json" "$work/wide.img" > /dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 300); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done; echo "$1 did not come up"; exit 1; }
# serve_drive OUT ARGS...: starts vprobe serve, records its pid in drive_pid
# and its url in drive_url.
serve_drive() {
  local out=$1
  shift
  "$vprobe" serve "$@" > "$out" &
  drive_pid=$!
  pids+=($drive_pid)
  for _ in $(seq 300); do [ -s "$out" ] && break; sleep 0.1; done
  read -r drive_url _ < "$out"
}
peak_rss_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

serve_drive "$work/serve.out" "$work/bench.img" 0
bench_drive_pid=$drive_pid
bench_drive_url=$drive_url

nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
load_module $dav_ext;
user root;
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/export;
    dav_ext_methods PROPFIND OPTIONS;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
nginx_url=http://127.0.0.1:$nginx_port/

rclone_port=$(free_port)
RCLONE_CONFIG=$work/rclone.conf rclone serve webdav "$work/export" --addr "127.0.0.1:$rclone_port" -q &
pids+=($!)
rclone_url=http://127.0.0.1:$rclone_port/

for url in "$bench_drive_url" "$nginx_url" "$rclone_url"; do
  wait_for "${url}many/f00000.bin"
  for name in large.bin many/f00000.bin many/f09999.bin; do
    cmp -s <(curl -s "$url$name") "$work/export/$name" || { echo "$url$name serves other bytes"; exit 1; }
  done
  listed=$(curl -s -X PROPFIND -H 'Depth: 1' "${url}many/" | grep -o '<[A-Za-z]*:response>' | wc -l)
  [ "$listed" -eq 10001 ] || { echo "${url}many/ lists $listed responses"; exit 1; }
done

# Each wrk thread walks the 10,000 files from its own starting point.
cat > "$work/many.lua" <<'LUA'
counter = 0
local step = 0
setup = function(thread) step = step + 1; thread:set("counter", step * 2503) end
request = function()
  counter = counter + 1
  return wrk.format("GET", string.format("/many/f%05d.bin", counter % 10000))
end
LUA
cat > "$work/propfind.lua" <<'LUA'
wrk.method = "PROPFIND"
wrk.headers["Depth"] = "1"
LUA

run_wrk() {  # URL CONNECTIONS [SCRIPT] -> "REQUESTS_PER_SECOND BYTES_PER_SECOND"
  local script=()
  [ -n "${3:-}" ] && script=(-s "$3")
  wrk -t2 -c"$2" -d"${seconds}s" -H "Connection: close" "${script[@]}" "$1" | python3 -c '
import sys, re
text = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", text)
scale = {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}[m.group(2)]
print(rps, float(m.group(1)) * scale)'
}

rows=()
for work_item in "many 16 /many/f00000.bin $work/many.lua" "large 4 /large.bin" "propfind 4 /many/ $work/propfind.lua"; do
  read -r label connections path script <<< "$work_item"
  for server in drive nginx rclone; do
    case $server in drive) url=$bench_drive_url ;; nginx) url=$nginx_url ;; rclone) url=$rclone_url ;; esac
    rows+=("$label $server $(run_wrk "${url%/}$path" "$connections" "${script:-}")")
  done
done
rows+=("rss drive $(peak_rss_mb "$bench_drive_pid") 0")

# 32 PROPFINDs of a 100,000-entry folder at once, from an image and from a
# host folder, each on a fresh drive; its peak resident memory afterwards.
propfind_burst() {  # URL
  local clients=()
  for _ in $(seq 32); do
    curl -s -X PROPFIND -H 'Depth: 1' -o /dev/null -w '%{http_code}\n' "$1" >> "$work/burst.codes" &
    clients+=($!)
  done
  wait "${clients[@]}"
}
for kind in image folder; do
  : > "$work/burst.codes"
  if [ $kind = image ]; then serve_drive "$work/wide.out" "$work/wide.img" 0; path=wide/; else
    serve_drive "$work/wide.out" --dir "$work/wide"; path=; fi
  wait_for "$drive_url"
  start=$(date +%s.%N)
  propfind_burst "$drive_url$path"
  end=$(date +%s.%N)
  [ "$(grep -c '^207$' "$work/burst.codes")" -eq 32 ] || { echo "burst over the $kind: $(sort "$work/burst.codes" | uniq -c)"; exit 1; }
  rows+=("burst-$kind drive $(peak_rss_mb "$drive_pid") $(python3 -c "print($end - $start)")")
  kill "$drive_pid"
  wait "$drive_pid" 2>/dev/null || true
done

python3 - "${rows[@]}" <<'PY'
import sys
rows = {}
for line in sys.argv[1:]:
    label, server, a, b = line.split()
    rows[(label, server)] = (float(a), float(b))
titles = {"many": "GET of 10,000 distinct 4 KiB files (wrk -c16)", "large": "GET of a 64 MiB file (wrk -c4)",
          "propfind": "PROPFIND Depth 1 of 10,000 entries (wrk -c4)"}
for label, title in titles.items():
    print(f"{title}:")
    for server in ("drive", "nginx", "rclone"):
        rps, bps = rows[(label, server)]
        print(f"  {server:7s} {rps:10.1f} req/s {bps / 1e6:10.1f} MB/s")
    drive = rows[(label, "drive")]
    for peer in ("nginx", "rclone"):
        other = rows[(label, peer)]
        ratio = f"{drive[0] / other[0]:.2f}x" if other[0] > 0 else "n/a (the peer finished no request)"
        print(f"  drive / {peer}: {ratio} requests")
print(f"drive's peak resident memory after the runs above: {rows[('rss', 'drive')][0]:.1f} MB")
for kind in ("image", "folder"):
    rss, seconds = rows[(f"burst-{kind}", "drive")]
    source = {"image": "an image", "folder": "a host folder"}[kind]
    print(f"32 concurrent PROPFINDs of 100,000 entries from {source}: {seconds:.1f} s, "
          f"drive's peak resident memory {rss:.1f} MB (goal: under 200 MB)")
PY
