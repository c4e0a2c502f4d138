#!/usr/bin/env bash
# The real quarvel binary on a virtual display with a real window manager (openbox), checked as a person would see it:
# title, client size, position, background colour, minimum size, icon, close through the window manager.
# Usage: gtk_window_e2e.sh <path to quarvel>
set -euo pipefail
quarvel="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Without a display: a fatal report and the fail-fast status, never a hang (checked before taking one).
if [ -z "${QUARVEL_E2E_ON_DISPLAY:-}" ]; then
# The start takes its profile's lock before it opens the display: the profile is one of the test's own.
nodisplay=$(mktemp -d)
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$nodisplay" timeout 20 "$quarvel" 2>&1)
status=$?
set -e
rm -rf "$nodisplay"
[ "$status" -eq 134 ] || fail "without a display the status is $status, expected 134 (abort)"
grep -q "Quarvel failed to start" <<<"$out" || fail "no fatal report without a display: $out"
grep -q "thread 'main'" <<<"$out" || fail "the report does not name the thread: $out"

# The display going away under a running window: the fatal report names it, never a bare status 1.
lost=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$lost/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$lost/display" ] && break; sleep 0.1; done
display=":$(head -1 "$lost/display")"
DISPLAY="$display" XDG_DATA_HOME="$lost/data" XDG_CACHE_HOME="$lost/cache" timeout 30 "$quarvel" >"$lost/out" 2>&1 &
app=$!
for _ in $(seq 100); do
  DISPLAY="$display" xdotool search --onlyvisible --name '^Quarvel$' >/dev/null 2>&1 && break
  sleep 0.1
done
kill "$xvfb"
set +e
wait "$app"
status=$?
set -e
out=$(cat "$lost/out")
rm -rf "$lost"
[ "$status" -eq 134 ] || fail "with the display gone the status is $status, expected 134 (abort): $out"
grep -q "^lost the connection to the display $display$" <<<"$out" || fail "the report does not name the lost display: $out"
echo "lost display: $display named in the fatal report"
fi

# The rest runs on a virtual display: this script calls itself there.
if [ -z "${QUARVEL_E2E_ON_DISPLAY:-}" ]; then
  QUARVEL_E2E_ON_DISPLAY=1 exec "$(dirname "$0")/../../scripts/virtual-display.sh" "$0" "$quarvel"
fi

work=$(mktemp -d)
# A locale whose decimal mark is a comma: nothing the window is given may depend on it.
if locale -a 2>/dev/null | grep -qi '^de_DE.utf-\?8$'; then export LC_ALL=de_DE.UTF-8; else fail "the de_DE.UTF-8 locale is missing (setup generates it)"; fi
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

"$quarvel" >"$work/out" 2>&1 &
app=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --onlyvisible --name '^Quarvel$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no visible window titled Quarvel"
geometry() { xwininfo -id "$wid" | awk -v k="$1" -F: '$1 ~ k { gsub(/ /, "", $2); print $2 }'; }
# Centred by the formula on the 1920x1080 work area with the frame the window manager drew: its whole width, and
# the part above the client area. The window is moved there once the frame is known, so a slow machine may need a
# moment: the position is read until it holds or 5 s have passed.
for _ in $(seq 50); do
  sleep 0.1
  read -r left right top _ < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  [ -n "${top:-}" ] && [ "$top" -gt 0 ] || continue
  want_x=$(( (1920 - 1280 - left - right) / 2 )); want_y=$(( (1080 - (800 + top)) / 2 ))
  x=$(geometry "Absolute upper-left X"); y=$(geometry "Absolute upper-left Y")
  [ $((x - left)) = "$want_x" ] && [ $((y - top)) = "$want_y" ] && break
done
[ -n "${top:-}" ] && [ "$top" -gt 0 ] || fail "the window manager drew no title bar"
width=$(geometry "Width"); height=$(geometry "Height")
[ "$width" = 1280 ] && [ "$height" = 800 ] || fail "client area ${width}x${height}, expected 1280x800"
[ $((x - left)) = "$want_x" ] && [ $((y - top)) = "$want_y" ] ||
  fail "frame at $((x - left)),$((y - top)), expected $want_x,$want_y"

import -window root "$work/shot.png"
pixel=$(convert "$work/shot.png" -crop "1x1+$((x + 640))+$((y + 400))" txt:- | tail -1)
grep -qi "#101016" <<<"$pixel" || fail "background pixel is $pixel, expected #101016"

xprop -id "$wid" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "no 32x32 icon"

xdotool windowsize "$wid" 100 100
sleep 0.5
width=$(geometry "Width"); height=$(geometry "Height")
[ "$width" -ge 380 ] && [ "$height" -ge 600 ] || fail "resized below the minimum: ${width}x${height}"

wmctrl -c Quarvel
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
set +e
wait "$app"
status=$?
set -e
[ "$status" -eq 0 ] || fail "closing the window ended the process with $status: $(cat "$work/out")"
[ -d "$XDG_DATA_HOME/io.pelmarox.quarvel" ] || fail "the web view's user data folder was not created"
echo "gtk window: title, 1280x800, centred, #101016, icon, minimum 380x600, profile folder, close -> 0"
