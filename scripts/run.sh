#!/usr/bin/env bash
# Sets up, builds and starts Quarvel. With a display it simply runs the app. Without one it starts a virtual
# display (Xvfb, with the openbox window manager), lets the start page settle, saves a screenshot of the screen as
# a PNG, prints its path, closes the window and exits with the app's status.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default --target quarvel
app=./build/default/src/quarvel
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

shot="$PWD/build/quarvel-screenshot.png"
export app shot
exec scripts/virtual-display.sh bash -c '
  "$app" "$@" &
  pid=$!
  for _ in $(seq 100); do xdotool search --onlyvisible --name "^Quarvel\$" >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 5  # let the start page settle
  import -window root "$shot"
  echo "screenshot: $shot"
  wmctrl -c Quarvel || true
  wait "$pid"
' run "$@"
