#!/usr/bin/env bash
# A drive held to a small address space (prlimit --as) under a burst of
# PROPFINDs of a wide folder, more than its connection slots. With the C
# library's memory pools capped, so that the limit measures what the drive
# itself holds, every client gets a whole multistatus document or the 503 of
# a full drive. Without the cap, allocations may fail, which ends requests
# but never the drive. Either way the drive answers the next request.
set -uo pipefail
vprobe=$1
for tool in curl prlimit python3; do
  command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
# A sanitizer's shadow memory cannot live under such a limit.
# (ldd's whole output is read first: with pipefail, grep -q leaving early could fail the pipe.)
libraries=$(ldd "$vprobe")
if grep -qE 'lib(a|t)san' <<<"$libraries"; then echo "skip: vprobe is built with a sanitizer"; exit 77; fi
work=$(mktemp -d)
server=""
stop_server() { [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; server=""; }
trap 'stop_server; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
clients=40

for entries in 2000 200; do
  mkdir "$work/wide-$entries"
  for ((i = 0; i < entries; i++)); do
    printf -v file '%s/entry-with-a-fairly-long-name-%06d.txt' "$work/wide-$entries" $i
    : >"$file"
  done
done

# burst MEGABYTES STRICT ENTRIES [ENV...]: serves the folder of ENTRIES files
# under the limit, sends the burst and checks the answers, then the next
# request.
burst() {
  local limit=$1 strict=$2 entries=$3
  shift 3
  rm -f "$work"/serve.out "$work"/body.* "$work"/code.*
  env "$@" prlimit --as=$((limit << 20)) "$vprobe" serve --dir "$work/wide-$entries" > "$work/serve.out" 2> "$work/serve.err" &
  server=$!
  for _ in $(seq 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
  local url
  read -r url _ < "$work/serve.out" || { cat "$work/serve.err"; fail "$limit MB: the drive did not start"; return; }
  local pids=()
  for i in $(seq $clients); do
    curl -s -X PROPFIND -H 'Depth: 1' -o "$work/body.$i" -w '%{http_code}' "$url" > "$work/code.$i" &
    pids+=($!)
  done
  wait "${pids[@]}"
  python3 - "$work" $clients $entries $strict <<'PY' || fail "$limit MB: answers of the burst"
import sys
work, clients, entries, strict = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
whole = failed = 0
for i in range(1, clients + 1):
    code = open(f"{work}/code.{i}").read()
    try:
        body = open(f"{work}/body.{i}", "rb").read()
    except FileNotFoundError:
        body = b""
    if code == "207" and body.endswith(b"</D:multistatus>") and body.count(b"<D:response>") == entries + 1:
        whole += 1
    elif code == "503" and body == b"Too many concurrent connections":
        pass
    elif strict:
        print(f"client {i}: {code}, {len(body)} bytes"); failed += 1
sys.exit(1 if failed or whole == 0 else 0)
PY
  local next
  next=$(curl -s -o /dev/null -w '%{http_code}' "${url}entry-with-a-fairly-long-name-000001.txt")
  [ "$next" = 200 ] || fail "$limit MB: the next request got $next"
  kill -0 "$server" 2>/dev/null || fail "$limit MB: the drive's process ended"
  stop_server
}

burst 512 1 2000 MALLOC_ARENA_MAX=2
# Without the cap the C library keeps trying to map a pool per thread and
# failing, which makes every allocation slow: a narrower folder keeps the
# burst to seconds instead of minutes.
burst 256 0 200
exit $status
