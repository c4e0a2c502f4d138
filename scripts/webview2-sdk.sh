#!/usr/bin/env bash
# Restores Microsoft's WebView2 SDK, one pinned version, from NuGet with the machine's dotnet client into
# build/webview2-sdk, where the win32 preset finds its headers. Idempotent: a complete restore is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
version=1.0.4314.35
root="$PWD/build/webview2-sdk"
package="$root/packages/microsoft.web.webview2/$version"
if [ -f "$package/build/native/include/WebView2.h" ]; then
  echo "webview2-sdk: $version present"
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  cat >&2 <<'MISSING'
webview2-sdk: the Windows build needs Microsoft's WebView2 SDK, which is restored from NuGet with the dotnet
client of the .NET SDK (10.0 or later), and there is no `dotnet` here. Debian does not package it: install the
.NET SDK as Microsoft describes for Debian (https://learn.microsoft.com/dotnet/core/install/linux-debian, package
dotnet-sdk-10.0), or put a `dotnet` from elsewhere on PATH, then run ./scripts/setup.sh --windows again.
The Linux app and its tests (./scripts/run.sh, ctest --preset default) do not need it.
MISSING
  exit 1
fi
mkdir -p "$root"
# A project whose only content is the package reference; the restore fetches the package and nothing else.
cat > "$root/restore.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net10.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$version" />
  </ItemGroup>
</Project>
PROJECT
dotnet restore "$root/restore.csproj" --packages "$root/packages" --nologo >"$root/restore.log" 2>&1 ||
  { cat "$root/restore.log" >&2; echo "webview2-sdk: the restore failed" >&2; exit 1; }
[ -f "$package/build/native/include/WebView2.h" ] || { echo "webview2-sdk: the restore left no headers" >&2; exit 1; }
echo "webview2-sdk: restored $version"
