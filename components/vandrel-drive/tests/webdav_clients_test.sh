#!/usr/bin/env bash
# Real WebDAV clients against drives over fixture-writer volumes: rclone
# copies whole trees (and checks them), cadaver lists and fetches, curl asks
# for ranges, heads and writes. Every byte read must equal the manifest.
set -uo pipefail
vprobe=$1
fixture=$2
for tool in rclone cadaver curl jq sha256sum; do
  command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
export RCLONE_CONFIG=$work/rclone.conf HOME=$work

start_drive() {  # IMAGE [ARGS...] -> sets url, token, server
  # The previous drive's address must not be read as this one's before the
  # new server has truncated the file.
  rm -f "$work/serve.out"
  "$vprobe" serve "$@" > "$work/serve.out" 2> "$work/serve.err" &
  server=$!
  for _ in $(seq 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
  read -r url token < "$work/serve.out" || { cat "$work/serve.err"; return 1; }
}
stop_drive() { kill "$server"; wait "$server"; server=""; }

manifest_files() {  # MANIFEST -> SHA256<TAB>PATH of regular files
  jq -r '.volumes[0].entries[] | select(.kind == "file") | .sha256 + "\t" + .path' "$1"
}

for profile in basic compressed; do
  image=$work/$profile.img
  "$fixture" profile $profile "$image" > /dev/null || { fail "profile $profile not written"; continue; }
  auth=()
  [ $profile = basic ] && auth=(--auth)
  start_drive "$image" 0 "${auth[@]}" || { fail "$profile: drive did not start"; continue; }
  remote=(:webdav: --webdav-url="$url" -q)
  [ $profile = basic ] && remote+=(--webdav-user=vandrel --webdav-pass="$(rclone obscure "$token")")

  # rclone: the whole tree, every file's bytes as the manifest has them.
  rclone copy "${remote[@]}" "$work/$profile-copy" || fail "$profile: rclone copy failed"
  while IFS=$'\t' read -r sha path; do
    got=$(sha256sum < "$work/$profile-copy$path" 2>/dev/null | cut -d' ' -f1)
    [ "$got" = "$sha" ] || fail "$profile: rclone copy of $path differs from the manifest"
  done < <(manifest_files "$image.manifest.json")
  rclone check --download "${remote[@]}" "$work/$profile-copy" 2> "$work/check.err" ||
    { cat "$work/check.err"; fail "$profile: rclone check found differences"; }
  listed=$(rclone lsf -R --files-only "${remote[@]}" | sort)
  expected=$("$vprobe" walk "$image" 0 | awk -F'\t' '$1 != "directory" {print substr($3, 2)}' | sort)
  [ "$listed" = "$expected" ] || fail "$profile: rclone lists other names than the engine"

  # cadaver: a listing and a fetch (credentials from .netrc for the drive with them).
  [ $profile = basic ] && printf 'machine 127.0.0.1 login vandrel password %s\n' "$token" > "$work/.netrc"
  first=$(jq -r '[.volumes[0].entries[] | select(.kind == "file" and .size > 0 and (.path | test("^/[^/ ]*$")))][0]
    | .sha256 + "\t" + .path' "$image.manifest.json")
  sha=${first%%$'\t'*}
  path=${first#*$'\t'}
  printf 'ls\nget %s %s\nquit\n' "$path" "$work/cadaver.out" | cadaver "$url" > "$work/cadaver.log" 2>&1
  grep -q "${path#/}" "$work/cadaver.log" || fail "$profile: cadaver ls does not show ${path#/}"
  [ "$(sha256sum < "$work/cadaver.out" | cut -d' ' -f1)" = "$sha" ] || fail "$profile: cadaver get of $path differs"
  rm -f "$work/.netrc"
  stop_drive
done

# curl: ranges of compressed files (fork chunks and inline wholes), heads, writes.
image=$work/compressed.img
start_drive "$image" 0 || fail "drive did not start"
for case in "/lzvn/fork.txt 1000-70000" "/zlib/fork.bin 65536-65536" "/lzvn/inline-big.bin 19000-" \
            "/sparse-ends.bin -5000" "/raw-inline.txt 0-899"; do
  read -r path range <<< "$case"
  whole=$work/whole
  "$vprobe" cat "$image" 0 "$path" > "$whole"
  size=$(stat -c %s "$whole")
  first=${range%-*}
  last=${range#*-}
  if [ -z "$first" ]; then first=$((size - last)); last=$((size - 1)); fi
  [ -z "$last" ] && last=$((size - 1))
  code=$(curl -s -o "$work/part" -w '%{http_code}' -r "$range" "$url${path#/}")
  [ "$code" = 206 ] || fail "$path $range: status $code"
  cmp -s "$work/part" <(tail -c +$((first + 1)) "$whole" | head -c $((last - first + 1))) ||
    fail "$path $range: bytes differ from vprobe cat"
done
length=$(curl -sI "${url}lzvn/fork.txt" | tr -d '\r' | awk -F': ' '$1 == "Content-Length" {print $2}')
[ "$length" = 300000 ] || fail "HEAD announces $length bytes"
for method in PUT DELETE MKCOL MOVE COPY LOCK PROPPATCH; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -X $method --data x "${url}zlib/inline.txt")
  [ "$code" = 403 ] || fail "$method answered $code"
done
code=$(curl -s -o /dev/null -w '%{http_code}' -X PATCH "${url}zlib/inline.txt")
[ "$code" = 405 ] || fail "PATCH answered $code"
stop_drive

# A host folder: rclone and cadaver see the tree with links inside it
# followed, and nothing of what lies beside it.
served=$work/served
mkdir -p "$served/docs/deep" "$work/beside"
printf 'secret' > "$work/beside/secret.txt"
head -c 3000000 /dev/urandom > "$served/docs/deep/large.bin"
printf 'hello' > "$served/docs/hello.txt"
printf 'caf\xc3\xa9' > "$served/ünïcode name.txt"
ln -s docs/hello.txt "$served/inside-link"
ln -s ../beside/secret.txt "$served/outside-link"
ln -s "$work/beside" "$served/outside-folder"
expected=$work/served-expected
mkdir -p "$expected/docs/deep"
cp "$served/docs/deep/large.bin" "$expected/docs/deep/"
cp "$served/docs/hello.txt" "$expected/docs/"
cp "$served/ünïcode name.txt" "$expected/"
cp "$served/docs/hello.txt" "$expected/inside-link"
rm -f "$work/serve.out"
"$vprobe" serve --dir "$served" > "$work/serve.out" 2> "$work/serve.err" &
server=$!
for _ in $(seq 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
read -r url token < "$work/serve.out" || fail "folder drive did not start"
rclone copy :webdav: "$work/served-copy" --webdav-url="$url" -q || fail "rclone copy of the folder failed"
diff -r "$work/served-copy" "$expected" > "$work/diff.out" || { cat "$work/diff.out"; fail "the folder drive shows another tree"; }
grep -rq secret "$work/served-copy" && fail "the folder drive let a link lead outside"
printf 'get %s %s\nquit\n' "/docs/deep/large.bin" "$work/cadaver.bin" | cadaver "$url" > "$work/cadaver.log" 2>&1
cmp -s "$work/cadaver.bin" "$served/docs/deep/large.bin" || fail "cadaver get from the folder drive differs"
code=$(curl -s -o "$work/part" -w '%{http_code}' -r 1000000-1999999 "${url}docs/deep/large.bin")
[ "$code" = 206 ] && cmp -s "$work/part" <(tail -c +1000001 "$served/docs/deep/large.bin" | head -c 1000000) ||
  fail "a range of a folder file differs ($code)"
stop_drive

exit $status
