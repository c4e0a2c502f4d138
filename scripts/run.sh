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
displayfile=$(mktemp)
# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb ${wm:-} 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$displayfile")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
"$app" "$@" &
pid=$!
for _ in $(seq 100); do xdotool search --onlyvisible --name '^Quarvel$' >/dev/null 2>&1 && break; sleep 0.1; done
sleep 5  # let the start page settle
import -window root "$shot"
echo "screenshot: $shot"
wmctrl -c Quarvel || true
set +e
wait "$pid"
status=$?
set -e
exit "$status"
