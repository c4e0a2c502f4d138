#!/usr/bin/env bash
# Runs the load failure probe on a virtual display and checks its snapshots the way a person would look at them:
# the window's dark background with text on it bright enough to read (the engine's own error page, dark grey on
# that background, fails this, as does a server's bare error page in its default black).
# usage: load_failure_e2e.sh <quarvel_load_failure_probe>
set -euo pipefail
probe="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$root/tests/host/readable_snapshot.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
# The untrusted stand-in's certificate: made afresh, signed by nobody.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$work/key.pem" -out "$work/cert.pem" \
  >/dev/null 2>&1 || fail "openssl could not make a certificate"
mkdir "$work/shots"
"$root/scripts/virtual-display.sh" "$probe" "$work/cert.pem" "$work/key.pem" "$work/shots" || fail "the probe failed"
for label in refused closed stalled untrusted unknown navigated blocked error500 restarted offline handshake reset esc \
    killed clicks no-content empty redirect-port redirect-data; do
  check_readable "$work/shots/$label.png" "$label"
done
# The unanswered window while it waits: one quiet line of text on the background, nothing else.
shot="$work/shots/connecting.png"
[ -f "$shot" ] || fail "no snapshot of the connecting state"
read -r corner bright < <(convert "$shot" -format '%[hex:p{5,5}] ' info: && convert "$shot" -colorspace Gray -threshold 75% -format '%[fx:mean]\n' info:)
[ "${corner:0:6}" = 101016 ] || fail "connecting: background #$corner, expected #101016"
awk -v b="$bright" 'BEGIN { exit !(b > 0.00002 && b < 0.0015) }' || fail "connecting: bright text covers $bright of the view"
echo "connecting: on #$corner, bright text covers $bright"
