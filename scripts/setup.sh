#!/usr/bin/env bash
# Installs every system package that building and testing Vandrel needs.
# A fast no-op when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make git ca-certificates
  # libraries
  libfmt-dev libssl-dev libdeflate-dev libpugixml-dev nlohmann-json3-dev libre2-dev libicu-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing
  clang-19 libclang-rt-19-dev
  # oracles and tools the tests drive
  sleuthkit libfsapfs-utils apfsprogs qemu-utils 7zip fdisk gdisk util-linux libcrypto++-utils
  gzip xxd jq python3 python3-cryptography-vectors
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
