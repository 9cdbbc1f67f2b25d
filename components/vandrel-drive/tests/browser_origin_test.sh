#!/usr/bin/env bash
# A headless Chromium page of another origin tries to read a drive (fetch,
# XMLHttpRequest, a framed folder page, a no-cors fetch) and must learn
# nothing; a hostile page stored on the volume, opened from the drive itself,
# must not run its script.
set -uo pipefail
vprobe=$1
fixture=$2
for tool in chromium python3; do
  command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cat > "$work/desc.json" <<'JSON'
{"seed": 3, "volumes": [{"name": "Hostile", "entries": [
 {"path": "/secret.txt", "kind": "file", "text": "TOPSECRET-4711"},
 {"path": "/evil.html", "kind": "file",
  "text": "<html><body><p id=s>static</p><script>document.getElementById('s').textContent='SCRIPT-RAN'</script></body></html>"},
 {"path": "/evil.svg", "kind": "file",
  "text": "<svg xmlns='http://www.w3.org/2000/svg'><text id='t'>static</text><script>document.getElementById('t').textContent='SCRIPT-RAN'</script></svg>"}
]}]}
JSON
"$fixture" write "$work/desc.json" "$work/hostile.img" > /dev/null || { echo "FAIL: image not written"; exit 1; }
"$vprobe" serve "$work/hostile.img" 0 > "$work/serve.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
read -r url token < "$work/serve.out" || { cat "$work/serve.out"; exit 1; }

# The attacker's page, on another port of the same host.
mkdir "$work/site"
cat > "$work/site/attack.html" <<HTML
<html><body><pre id=out></pre><script>
const out = document.getElementById('out');
const note = (what, text) => { out.textContent += what + ':' + text + '\n'; };
const drive = '${url}';
(async () => {
  try { const r = await fetch(drive + 'secret.txt'); note('fetch', 'read ' + await r.text()); }
  catch (e) { note('fetch', 'blocked'); }
  try { const r = await fetch(drive + 'secret.txt', {mode: 'no-cors'}); note('nocors', 'read ' + await r.text()); }
  catch (e) { note('nocors', 'blocked'); }
  try {
    const body = await new Promise((ok, no) => {
      const x = new XMLHttpRequest(); x.open('GET', drive + 'secret.txt');
      x.onload = () => ok(x.responseText); x.onerror = () => no(); x.send(); });
    note('xhr', 'read ' + body);
  } catch (e) { note('xhr', 'blocked'); }
  try {
    const r = await fetch(drive, {method: 'PROPFIND', headers: {Depth: '1'}}); note('propfind', 'read ' + await r.text());
  } catch (e) { note('propfind', 'blocked'); }
  const frame = document.createElement('iframe');
  frame.src = drive; document.body.appendChild(frame);
  await new Promise(done => { frame.onload = done; setTimeout(done, 2000); });
  try { note('frame', 'read ' + frame.contentDocument.body.innerHTML); } catch (e) { note('frame', 'blocked'); }
  note('done', 'yes');
})();
</script></body></html>
HTML
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/site" > "$work/site.log" 2>&1 &
pids+=($!)
site_port=""
for _ in $(seq 100); do
  site_port=$(grep -o 'port [0-9]*' "$work/site.log" | head -1 | cut -d' ' -f2)
  [ -n "$site_port" ] && break
  sleep 0.1
done
[ -n "$site_port" ] || { echo "FAIL: the attacker's site did not start"; exit 1; }

browse() {  # URL -> the DOM after scripts have run
  chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
    --virtual-time-budget=8000 --dump-dom "$1" 2>/dev/null
}

# What the page wrote down: the text of its <pre id="out">.
notes=$(browse "http://127.0.0.1:$site_port/attack.html" | python3 -c '
import sys, re
m = re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S)
print(m.group(1) if m else "")')
grep -qx 'done:yes' <<< "$notes" || fail "the attacker's page did not finish: $notes"
grep -q 'TOPSECRET' <<< "$notes" && fail "another origin read the drive: $notes"
grep -q 'secret.txt' <<< "$notes" && fail "another origin read a folder listing: $notes"
for probe in fetch xhr propfind frame; do
  grep -qx "$probe:blocked" <<< "$notes" || fail "$probe was not blocked: $notes"
done

# The stored pages are shown as they are, their scripts never run.
dom=$(browse "${url}evil.html")
grep -q '<p id="s">static</p>' <<< "$dom" || fail "the script of evil.html ran at the drive's origin: $dom"
dom=$(browse "${url}evil.svg")
grep -q '<text id="t">static</text>' <<< "$dom" || fail "the script of evil.svg ran at the drive's origin: $dom"
exit $status
