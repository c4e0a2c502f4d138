#!/usr/bin/env bash
# Runs the Windows build under Wine on the Chromium-backed test runtime (tests/wine/chromium_runtime): a headless
# Chromium on this machine plays the web view runtime, reached over a loopback DevTools port.
#   scripts/run-windows.sh [path to quarvel.exe]
# Without a path it sets up and builds the win32 preset. It prepares a Wine prefix (build/win32/run-prefix, or
# WINEPREFIX), starts Chromium, installs the runtime where the program's runtime check finds it and runs the
# program, whatever service host it was built with. With a display it simply runs the app. Without one it runs it
# on a virtual display, saves a screenshot of the Quarvel window once the page has loaded, prints its path,
# closes the window and exits with the app's status.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
./scripts/setup.sh --windows
cmake --preset win32 >/dev/null
if [ $# -gt 0 ]; then
  exe="$(realpath "$1")"
  shift
  cmake --build --preset win32 --target quarvel_chromium_runtime
else
  cmake --build --preset win32 --target quarvel quarvel_chromium_runtime
  exe="$root/build/win32/src/quarvel.exe"
fi
[ -f "$exe" ] || { echo "run-windows: no program at $exe" >&2; exit 1; }
export exe engine="$root/build/win32/tests/wine/chromium_runtime/EmbeddedBrowserWebView.dll"
export WINEPREFIX="${WINEPREFIX:-$root/build/win32/run-prefix}" shot="$root/build/quarvel-windows-screenshot.png"

session() {
  set -euo pipefail
  . "$root/tests/wine/chromium_runtime/launch.sh"
  chromium_runtime_prefix
  chromium_runtime_install "$engine"
  chromium_runtime_start
  trap chromium_runtime_stop EXIT
  if [ "$1" = show ]; then
    shift
    set +e
    wine "$exe" "$@"
    return
  fi
  shift
  wine "$exe" "$@" &
  local pid=$! wid=
  for _ in $(seq 300); do
    wid="$(xdotool search --onlyvisible --name '^Quarvel$' 2>/dev/null | head -1)" && [ -n "$wid" ] && break
    sleep 0.1
  done
  chromium_devtools loaded "$QUARVEL_DEVTOOLS_PORT" 30 >/dev/null || true
  if [ -n "$wid" ]; then import -window "$wid" "$shot"; else import -window root "$shot"; fi
  echo "screenshot: $shot"
  wmctrl -c Quarvel || true
  set +e
  wait "$pid"
  local status=$?
  wineserver -w
  return $status
}
export root
export -f session
if [ -n "${DISPLAY:-}" ]; then
  exec bash -c 'session show "$@"' run-windows "$@"
fi
exec scripts/virtual-display.sh bash -c 'session virtual "$@"' run-windows "$@"
