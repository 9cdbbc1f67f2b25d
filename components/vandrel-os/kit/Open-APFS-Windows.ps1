# Vandrel — Quick APFS Discovery & Virtual Drive Helper for Windows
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
