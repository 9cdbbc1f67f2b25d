#!/usr/bin/env bash
# GET throughput and requests per second of a drive, measured with wrk in one
# run against nginx serving the same files written out to disk and against
# rclone's WebDAV server over that folder. Every request closes its
# connection (the drive's own mode), for all three servers alike. Prints
# the figures and the drive's ratios; the served bytes are checked first.
# usage: bench/webdav_bench.sh BUILD_DIR   (needs wrk, nginx, rclone, curl)
set -euo pipefail
build=${1:-build}
vprobe=$build/tools/probe/vprobe
fixture=$build/tools/apfs-fixture/apfs-fixture
seconds=${BENCH_SECONDS:-8}
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

cat > "$work/desc.json" <<'JSON'
{"seed": 11, "volumes": [{"name": "Bench", "entries": [
 {"path": "/large.bin", "kind": "file", "random": 67108864, "seed": 1},
 {"path": "/small.txt", "kind": "file", "random": 4096, "seed": 2}
]}]}
JSON
"$fixture" write "$work/desc.json" "$work/bench.img" > /dev/null
mkdir "$work/export"
for name in large.bin small.txt; do "$vprobe" cat "$work/bench.img" 0 "/$name" > "$work/export/$name"; done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done; echo "$1 did not come up"; exit 1; }

"$vprobe" serve "$work/bench.img" 0 > "$work/serve.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
read -r drive_url _ < "$work/serve.out"

nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
user root;
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$nginx_port; root $work/export; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
nginx_url=http://127.0.0.1:$nginx_port/

rclone_port=$(free_port)
RCLONE_CONFIG=$work/rclone.conf rclone serve webdav "$work/export" --addr "127.0.0.1:$rclone_port" -q &
pids+=($!)
rclone_url=http://127.0.0.1:$rclone_port/

for url in "$drive_url" "$nginx_url" "$rclone_url"; do
  wait_for "${url}small.txt"
  for name in large.bin small.txt; do
    cmp -s <(curl -s "$url$name") "$work/export/$name" || { echo "$url$name serves other bytes"; exit 1; }
  done
done

run_wrk() {  # URL CONNECTIONS -> "REQUESTS_PER_SECOND BYTES_PER_SECOND"
  wrk -t2 -c"$2" -d"${seconds}s" -H "Connection: close" "$1" | python3 -c '
import sys, re
text = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", text)
scale = {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}[m.group(2)]
print(rps, float(m.group(1)) * scale)'
}

python_rows=()
for target in "large.bin 4" "small.txt 16"; do
  read -r name connections <<< "$target"
  for server in drive nginx rclone; do
    case $server in drive) url=$drive_url ;; nginx) url=$nginx_url ;; rclone) url=$rclone_url ;; esac
    python_rows+=("$name $server $(run_wrk "$url$name" "$connections")")
  done
done
python3 - "${python_rows[@]}" <<'PY'
import sys
rows = {}
for line in sys.argv[1:]:
    name, server, rps, bps = line.split()
    rows[(name, server)] = (float(rps), float(bps))
for name in ("large.bin", "small.txt"):
    print(f"{name}:")
    for server in ("drive", "nginx", "rclone"):
        rps, bps = rows[(name, server)]
        print(f"  {server:7s} {rps:10.1f} req/s {bps / 1e6:10.1f} MB/s")
    drive = rows[(name, "drive")]
    for peer in ("nginx", "rclone"):
        other = rows[(name, peer)]
        print(f"  drive / {peer}: {drive[1] / other[1]:.2f}x bytes, {drive[0] / other[0]:.2f}x requests")
PY
