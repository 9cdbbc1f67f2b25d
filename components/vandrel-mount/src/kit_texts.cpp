// The portable access kit's fixed texts.
#include "kit_texts_internal.h"

namespace vandrel::mount {

const std::string_view kKitReadme = R"kit(# Vandrel Portable Access Kit (Windows · Linux · macOS)

This external drive contains an **Apple APFS** partition alongside this shared partition.

## Open on Windows (Zero Kernel Driver)

1. Run `Open-APFS-Windows.ps1` (or launch `Vandrel.exe` / `vandrel.exe`).
2. Or start the built-in localhost WebDAV Virtual Drive:
   ```powershell
   vandrel.exe serve \\.\PhysicalDrive1 --port 18443
   net use Z: http://127.0.0.1:18443
   ```

## Open on Linux (Zero Kernel Module)

1. Run `./open-apfs-linux.sh` (or launch `Vandrel` / `vandrel`).
2. Or mount read-only via GVfs WebDAV:
   ```bash
   vandrel serve /dev/sdb --port 18443
   gio mount dav://127.0.0.1:18443/
   ```

> All Vandrel reads are 100% read-only and Fletcher-64 checksum verified so your macOS APFS container stays completely safe.
)kit";

const std::string_view kKitWindowsScript = R"kit(# Vandrel — Quick APFS Discovery & Virtual Drive Helper for Windows
Write-Host "=== Vandrel Windows Helper ===" -ForegroundColor Cyan

$Gui = Join-Path $PSScriptRoot "Vandrel.exe"
$Cli = Join-Path $PSScriptRoot "vandrel-cli.exe"

# A program next to this script runs only when it matches the kit's SHA256SUMS.
function Test-KitFile([string]$Path) {
    $Sums = Join-Path $PSScriptRoot "SHA256SUMS"
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf) -or -not (Test-Path -LiteralPath $Sums -PathType Leaf)) {
        return $false
    }
    $Name = [regex]::Escape((Split-Path -Leaf $Path))
    $Line = Get-Content -LiteralPath $Sums | Where-Object { $_ -match "^[0-9a-f]{64}  $Name$" } | Select-Object -First 1
    if (-not $Line) { return $false }
    $Hash = (Get-FileHash -Algorithm SHA256 -LiteralPath $Path).Hash.ToLowerInvariant()
    if ($Hash -ne $Line.Substring(0, 64)) {
        Write-Host "$Path does not match SHA256SUMS; not running it." -ForegroundColor Red
        return $false
    }
    return $true
}

if (Test-KitFile $Gui) {
    Write-Host "Launching Vandrel Desktop GUI..." -ForegroundColor Green
    Start-Process -FilePath $Gui
} elseif (Test-KitFile $Cli) {
    & $Cli disks
    Write-Host "`nRun: .\vandrel-cli.exe serve \\.\PhysicalDriveN --port 18443" -ForegroundColor Green
    Write-Host "Then map drive: net use Z: http://127.0.0.1:18443" -ForegroundColor Green
} elseif (Get-Command vandrel -ErrorAction SilentlyContinue) {
    vandrel disks
    Write-Host "`nRun: vandrel serve \\.\PhysicalDriveN --port 18443" -ForegroundColor Green
    Write-Host "Then map drive: net use Z: http://127.0.0.1:18443" -ForegroundColor Green
} else {
    Write-Host "Place Vandrel.exe or vandrel-cli.exe next to this script or install Vandrel." -ForegroundColor Yellow
}
)kit";

const std::string_view kKitLinuxScript = R"kit(#!/usr/bin/env bash
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
echo "=== Vandrel Linux Helper ==="

# A program next to this script runs only when it matches the kit's SHA256SUMS.
verified() {
  local name="$1"
  [[ -x "$SCRIPT_DIR/$name" && -f "$SCRIPT_DIR/SHA256SUMS" ]] || return 1
  (cd "$SCRIPT_DIR" && grep -E "^[0-9a-f]{64}  $name\$" SHA256SUMS | sha256sum --check --status --strict 2>/dev/null)
}

BIN=""
if verified vandrel-linux-x86_64; then
  BIN="$SCRIPT_DIR/vandrel-linux-x86_64"
else
  if [[ -e "$SCRIPT_DIR/vandrel-linux-x86_64" ]]; then
    echo "vandrel-linux-x86_64 does not match SHA256SUMS; not running it." >&2
  fi
  BIN="$(command -v vandrel || true)"
fi

if [[ -n "$BIN" ]]; then
  "$BIN" disks
  echo
  echo "Start Virtual Drive: $BIN serve /dev/sdX --port 18443"
  echo "Mount in Nautilus/Dolphin: gio mount dav://127.0.0.1:18443/"
else
  echo "Place 'vandrel-linux-x86_64' next to this script or install 'vandrel' in PATH."
fi
)kit";

}  // namespace vandrel::mount
