#!/usr/bin/env bash
# Runs a command on a virtual display: Xvfb at 1920x1080 (on a free display number) with the openbox window
# manager, both stopped when the command ends, and a session bus of its own (dbus-run-session), so that a program
# started there never hands itself to one of the desktop's. Its exit status is the command's.
#   scripts/virtual-display.sh <command> [arguments...]
set -euo pipefail
vd_dir=$(mktemp -d)
cleanup() {
  kill "${vd_wm:-}" "${vd_xvfb:-}" 2>/dev/null || true
  rm -rf "$vd_dir"
}
trap cleanup EXIT
# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$vd_dir/display" >/dev/null 2>&1 &
vd_xvfb=$!
for _ in $(seq 100); do [ -s "$vd_dir/display" ] && break; sleep 0.1; done
[ -s "$vd_dir/display" ] || { echo "virtual-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$vd_dir/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
vd_wm=$!
sleep 0.5
set +e
dbus-run-session -- "$@"
status=$?
set -e
exit "$status"
