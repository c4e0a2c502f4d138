#!/usr/bin/env bash
# The whole-app harness's Windows row: the same invoke round trips as on Linux (measure.js), through quarvel.exe
# under Wine on the Chromium-backed test runtime against an HTTPS stand-in, and through the same Chromium with a
# bare interception handler and no Wine; three runs each, alternately, then the medians and the ratios.
# Usage: bench/app/run-windows.sh (after cmake --build --preset win32)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
exe="$root/build/win32/src/quarvel_loopback.exe"
engine="$root/build/win32/tests/wine/chromium_runtime/EmbeddedBrowserWebView.dll"
[ -f "$exe" ] && [ -f "$engine" ] || { echo "build the win32 preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
cat bench/app/chromium_page.js bench/app/measure.js > "$work/page.js"
export WINEPREFIX="$root/build/win32/bench-prefix" root exe engine work
scripts/virtual-display.sh bash -c '
set -euo pipefail
. "$root/tests/wine/chromium_runtime/launch.sh"
chromium_runtime_prefix
chromium_runtime_install "$engine"
chromium_runtime_start --ignore-certificate-errors
trap chromium_runtime_stop EXIT
for i in 1 2 3; do
  rm -f "$work/result"
  node "$root/tests/wine/chromium_runtime/stand_in.mjs" 47813 "$work/key.pem" "$work/cert.pem" \
    "$root/src/app/access_catalogue.cpp" "$work/result" "$work/page.js" >/dev/null &
  stand_in=$!
  sleep 0.5
  wine "$exe" 2>/dev/null &
  app=$!
  for _ in $(seq 1200); do [ -s "$work/result" ] && break; sleep 0.1; done
  cat "$work/result" >> "$work/shell"
  wmctrl -c Quarvel || true
  wait $app || true
  kill $stand_in
  wineserver -w
  node --experimental-websocket --no-warnings "$root/bench/app/chromium_baseline.mjs" "$QUARVEL_DEVTOOLS_PORT" \
    "$root/bench/app/measure.js" >> "$work/baseline"
done
'
python3 - "$work/shell" "$work/baseline" <<'PY'
import json, statistics, sys
def load(p): return [json.loads(l) for l in open(p) if l.strip()]
shell, base = load(sys.argv[1]), load(sys.argv[2])
print(f"{'Windows row (Wine + Chromium)':40} {'shell':>10} {'baseline':>10} {'ratio':>7}")
for name, key in [("invoke over the endpoint, median (ms)", "endpoint"), ("invoke by posted message, median (ms)", "posted")]:
    s, b = statistics.median(r[key] for r in shell), statistics.median(r[key] for r in base)
    print(f"{name:40} {s:10.3f} {b:10.3f} {s / b:7.2f}")
PY
