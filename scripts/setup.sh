#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quarvel needs, through apt, as root or with
# sudo, and makes the test locale. With --windows it also restores Microsoft's WebView2 SDK, which only the Windows
# build needs, from NuGet with the machine's dotnet client (scripts/webview2-sdk.sh, into build/webview2-sdk).
#   scripts/setup.sh [--windows]
# Idempotent: packages already present and a complete SDK restore are left alone.
set -euo pipefail
windows=
case "${1:-}" in
  "") ;;
  --windows) windows=1 ;;
  *) echo "usage: scripts/setup.sh [--windows]" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config
  libicu-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth openbox xdotool wmctrl imagemagick x11-utils dbus-daemon
  locales
  lintian desktop-file-utils appstream libglib2.0-bin nsis webkit2gtk-driver
  chromium openssl
  hunspell-en-us
)
# The Windows build and its tests under Wine, installed with their recommended packages (Wine's X11 extensions,
# fonts and GL libraries), as they were tested.
with_recommends=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 icoutils)

# The page-script tests run in Node.js; any node on PATH serves, else Debian's.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=() missing_with_recommends=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${with_recommends[@]}"; do installed "$p" || missing_with_recommends+=("$p"); done

# The window tests run under a locale whose decimal mark is a comma.
ensure_test_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$' && return 0
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_with_recommends[@]} -eq 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  ensure_test_locale
  echo "setup: all $(( ${#packages[@]} + ${#with_recommends[@]} )) packages present"
else
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "setup: missing packages (${missing[*]} ${missing_with_recommends[*]}) and neither root nor sudo is available" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  [ ${#missing[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  [ ${#missing_with_recommends[@]} -eq 0 ] || "${sudo[@]}" apt-get install -y "${missing_with_recommends[@]}"
  echo "setup: installed ${missing[*]} ${missing_with_recommends[*]}"
  ensure_test_locale
fi

# Microsoft's WebView2 SDK for the Windows build, from NuGet.
if [ -n "$windows" ]; then
  "$(dirname "$0")/webview2-sdk.sh"
fi
