#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quarvel needs.
# Idempotent: packages already present are left alone, and nothing is fetched from anywhere but apt.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libicu-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth openbox xdotool wmctrl imagemagick x11-utils
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 icoutils
)

# The page-script tests run in Node.js; any node on PATH serves, else Debian's.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: missing packages (${missing[*]}) and neither root nor sudo is available" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
