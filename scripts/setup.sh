#!/usr/bin/env bash
# Installs every system and npm package that building and testing Vandrel needs.
# A fast no-op when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make git ca-certificates lld
  # libraries
  libfmt-dev libssl-dev libdeflate-dev libpugixml-dev nlohmann-json3-dev libre2-dev libicu-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing
  clang-19 libclang-rt-19-dev
  # the C++ layout check (scripts/format.sh; clang-format's layout differs between versions)
  clang-format-19
  # oracles and tools the tests drive
  sleuthkit libfsapfs-utils apfsprogs qemu-utils 7zip fdisk gdisk util-linux libcrypto++-utils
  gzip xxd jq openssl python3 python3-cryptography-vectors
  # opening and revealing entries on the desktop (xdg-open, gdbus)
  xdg-utils libglib2.0-bin
  # WebDAV clients and peers the drive tests and benchmark use
  curl rclone cadaver fuse3 chromium wrk nginx-light libnginx-mod-http-dav-ext
)

# checks the portable kit's shell script
packages+=(shellcheck)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- The application window (app/src/shell) and its real-window tests -------------------------------
window_packages=(libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev xvfb xauth webkit2gtk-driver strace x11-utils)
window_missing=()
for package in "${window_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    window_missing+=("$package")
  fi
done
if [ ${#window_missing[@]} -gt 0 ]; then
  echo "setup: installing ${window_missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${window_missing[@]}"
fi
# --- end of the application window's packages --------------------------------------------------------

# The front end's packages, from its lock file. Node.js comes with the machine (version 20.19 or
# later, which the build tools need); Debian's own package is only a fallback where node is absent.
frontend="$(cd "$(dirname "$0")/.." && pwd)/frontend"
if ! command -v node >/dev/null 2>&1; then
  echo "setup: installing nodejs npm"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "setup: node $(node --version) is older than 20.19; the front end is not installed" >&2
  exit 0
fi
# npm packages of a folder, from its lock file; again only when the lock file changed.
install_npm_packages() {
  local folder="$1" what="$2"
  local lock_sum stamp
  lock_sum="$(sha256sum "$folder/package-lock.json" | cut -d' ' -f1)"
  stamp="$folder/node_modules/.vandrel-lock-sha256"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    echo "setup: installing $what's npm packages"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$stamp"
  fi
}
install_npm_packages "$frontend" "the front end"
# The end-to-end journeys' driver (selenium-webdriver); the browser is the window's own test build.
install_npm_packages "$(dirname "$frontend")/e2e" "the end-to-end suite"
