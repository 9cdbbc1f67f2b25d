#!/usr/bin/env bash
# vprobe search and vprobe space against The Sleuth Kit's fls -r -p -l on the
# real images and on generated profiles: the set of names a search finds, and
# a space report's totals, top folders and extension histogram, each computed
# from the fls listing. fls gives a compressed file (one without a data
# stream) the size 0; for those alone the size comes from our own listing.
set -uo pipefail
vprobe=$1
fixtures=$2/apfs
fixture=$(dirname "$vprobe")/../apfs-fixture/apfs-fixture
for tool in fls pstat python3; do
  command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

images=()
if [ -d "$fixtures" ]; then
  for image in "$fixtures"/*.raw "$fixtures"/*.gz; do
    name=$(basename "$image")
    case $name in *encrypted*) continue ;; esac  # fls does not decrypt
    if [[ $name == *.gz ]]; then gunzip -c "$image" >"$work/${name%.gz}"; image=$work/${name%.gz}; fi
    images+=("$image")
  done
fi
if [ -x "$fixture" ]; then
  for profile in basic deep multi compressed; do
    "$fixture" profile $profile "$work/$profile.img" && images+=("$work/$profile.img")
  done
fi
[ ${#images[@]} -gt 0 ] || { echo "skip: no images (fixtures absent and apfs-fixture not built)"; exit 77; }

for image in "${images[@]}"; do
  name=$(basename "$image")
  out=$work/out/$name  # what the checks below read; an image that fails here has none
  mkdir -p "$out"
  apsb=$(pstat "$image" | awk '/APSB Block Number/ && !done {print $5; done = 1}')
  fls -r -p -l -B "$apsb" -P apfs "$image" >"$out/fls" || { echo "FAIL $name: fls"; status=1; rm -rf "$out"; continue; }
  "$vprobe" space "$image" 0 / >"$out/space.json" || { echo "FAIL $name: space"; status=1; rm -rf "$out"; continue; }
  for query in "e|" "|txt" "|.TXT" "^[a-z0-9_]+$|regex" "(?i)^read|regex" "|"; do
    text=${query%|*}
    flag=${query#*|}
    args=("$text")
    if [ "$flag" = regex ]; then args+=(--regex); elif [ -n "$flag" ]; then args+=(--ext "$flag"); fi
    "$vprobe" search "$image" 0 / "${args[@]}" --limit 5000 >"$out/search-$text-$flag.json" ||
      { echo "FAIL $name: search $query"; status=1; }
  done
done
# One python checks every image's outputs.
python3 - "$work/out" <<'PY' || status=1
import glob, json, os, re, sys
from collections import OrderedDict
failed = False

def check_image(work, name):
    entries = []  # (kind, path, size)
    for line in open(os.path.join(work, "fls"), encoding="utf-8", errors="replace"):
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 7:
            continue
        kind = {"d": "directory", "r": "file", "l": "symlink"}.get(fields[0][0], "other")
        entries.append((kind, "/" + fields[1], int(fields[6])))
    # Compressed files: the size our search listing gives (uncompressed).
    everything = {e["path"]: e for e in json.load(open(os.path.join(work, "search--.json")))}
    entries = [(k, p, everything[p]["sizeBytes"] if p in everything and everything[p]["isCompressed"] else s)
               for k, p, s in entries]
    def check(what, ours, theirs):
        global failed
        if ours != theirs:
            failed = True
            print(f"MISMATCH {name}: {what}\n  ours:   {str(ours)[:600]}\n  theirs: {str(theirs)[:600]}")

    # Space analysis.
    report = json.load(open(os.path.join(work, "space.json")))
    files = [(p, s) for k, p, s in entries if k == "file"]
    total = sum(s for _, s in files)
    check("totals", (report["totalBytes"], report["totalFiles"], report["totalDirs"]),
          (total, len(files), sum(1 for k, _, _ in entries if k == "directory")))
    folders = {}
    for p, s in files:
        top = p.split("/")[1]
        if any(k == "directory" and q == "/" + top for k, q, _ in entries):
            size, count = folders.get(top, (0, 0))
            folders[top] = (size + s, count + 1)
    ours_folders = {f["path"]: (f["sizeBytes"], f["fileCount"]) for f in report["topFolders"]}
    theirs_folders = {"/" + t: folders.get(t, (0, 0)) for k, q, _ in entries if k == "directory" and q.count("/") == 1
                      for t in [q[1:]]}
    check("top folders", ours_folders, {p: v for p, v in theirs_folders.items() if p in ours_folders})
    check("top folder count", len(ours_folders), min(20, len(theirs_folders)))
    histogram = OrderedDict()
    for p, s in files:
        base = p.rsplit("/", 1)[1]
        key = "(no ext)" if "." not in base else "." + base.rsplit(".", 1)[1].lower()
        count, size = histogram.get(key, (0, 0))
        histogram[key] = (count + 1, size + s)
    ours_ext = {e["extension"]: (e["count"], e["totalBytes"]) for e in report["byExtension"]}
    check("extension entries", ours_ext, {k: histogram.get(k) for k in ours_ext})
    check("extension totals are the largest", sorted((v[1] for v in ours_ext.values()), reverse=True),
          sorted((v[1] for v in histogram.values()), reverse=True)[:15])
    top_sizes = [f["sizeBytes"] for f in report["topFiles"]]
    check("top file sizes", top_sizes, sorted((s for _, s in files), reverse=True)[:len(top_sizes)])

    # Searches.
    for path in glob.glob(os.path.join(work, "search-*.json")):
        text, flag = os.path.basename(path)[len("search-"):-len(".json")].rsplit("-", 1)
        ours = sorted(e["path"] for e in json.load(open(path)))
        def matches(p):
            base = p.rsplit("/", 1)[1]
            if flag == "regex":
                return re.search(text, base) is not None
            if text.lower() not in base.lower():
                return False
            if flag:
                ext = flag.lstrip(".").lower()
                return "." in base and base.rsplit(".", 1)[1].lower() == ext
            return True
        check(f"search {text!r} {flag!r}", ours, sorted(p for _, p, _ in entries if matches(p)))


for name in sorted(os.listdir(sys.argv[1])):
    try:
        check_image(os.path.join(sys.argv[1], name), name)
    except Exception as error:  # an unreadable output fails its image, and the others are still checked
        print(f"FAIL {name}: {error!r}")
        failed = True
sys.exit(1 if failed else 0)
PY
[ $status = 0 ] && echo ok
exit $status
