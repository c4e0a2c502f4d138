#!/usr/bin/env bash
# The Windows build under Wine on the Chromium-backed test runtime, against a loopback HTTPS stand-in for the
# service (tests/wine/chromium_runtime/stand_in.mjs), on a virtual display, in a new prefix:
#   1. the stand-in's page loads in quarvel.exe and asks a confirm(), which the runtime shows as its own dialog
#      and the page waits on until the test presses Enter in it; then its own checks in the real engine hold: the bridge globals in
#      their Windows forms, every catalogue command refused with the exact texts over http://ipc.localhost, the
#      endpoint's answers (a request body included), the fallback to posted messages (after a blocked endpoint and
#      after a header the engine will not send), channel fetch, page events, drag regions, the local origin's
#      offline page and headers, window.open opening nothing (the stand-in is never asked for the window's page);
#   2. a screenshot of the Quarvel window shows the stand-in's page;
#   3. the renderer crashed from outside: the page is loaded again;
#   4. the browser stopped, and a new one started: the program makes its web view again on the new browser and
#      shows the page there, which then closes itself, leaving the dark window; closing the window ends the
#      program with 0.
# In every load no request carrying the invoke key reaches the network, a frame of another site included.
# With "older" last, the runtime lacks ICoreWebView2_22 (its filters see the main frame and its origin's frames
# alone), and only the first load is checked.
# usage: chromium_e2e.sh <quarvel_loopback.exe> <EmbeddedBrowserWebView.dll> <access_catalogue.cpp> <prefix> [older]
set -euo pipefail
exe="$(realpath "$1")" engine="$(realpath "$2")" catalogue="$(realpath "$3")" prefix="$(realpath -m "$4")"
older="${5:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap '[ -n "${QUARVEL_TEST_KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
port=47813  # the service host the loopback build was made with
network_port=47814  # where the browser's requests for http://ipc.localhost go, when it sends them

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
QUARVEL_STAND_IN_NETWORK_PORT=$network_port node "$here/chromium_runtime/stand_in.mjs" "$port" "$work/key.pem" "$work/cert.pem" "$catalogue" "$work/results" \
  > "$work/stand-in.log" 2>&1 &
stand_in=$!
trap 'kill $stand_in 2>/dev/null || true; [ -n "${QUARVEL_TEST_KEEP:-}" ] || rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q '^stand-in:' "$work/stand-in.log" && break; sleep 0.1; done
grep -q '^stand-in:' "$work/stand-in.log" || { cat "$work/stand-in.log" >&2; fail "the stand-in did not start"; }

export WINEPREFIX="$prefix" work exe engine here older network_port
rm -rf "$prefix"
cat > "$work/run.sh" <<'INNER'
set -u
. "$here/chromium_runtime/launch.sh"
results() { [ -f "$work/results" ] && wc -l < "$work/results" || echo 0; }
await() {  # await <number of results> <seconds>
  for _ in $(seq $(( $2 * 10 ))); do [ "$(results)" -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}
chromium_runtime_prefix
chromium_runtime_install "$engine"
# The stand-in's certificate is its own: only this test's browser is told to take it. What the browser would send
# to the loopback's port 80 for http://ipc.localhost goes to the stand-in's listener instead.
resolve="--host-resolver-rules=MAP ipc.localhost 127.0.0.1:$network_port"
chromium_runtime_start --ignore-certificate-errors "$resolve" || exit 1
trap chromium_runtime_stop EXIT
if [ -n "$older" ]; then
  QUARVEL_TEST_RUNTIME_LACKS=ICoreWebView2_22 wine "$exe" > "$work/stdout" 2> "$work/stderr" &
else
  wine "$exe" > "$work/stdout" 2> "$work/stderr" &
fi
pid=$!
# shoot <file> <seconds> <x,y=colour>...: pictures of the window until every pixel named shows its colour or the time
# is up; the checks after the run read the last one.
shoot() {
  local file="$1" tries=$(( $2 * 10 )) want ok
  shift 2
  for _ in $(seq "$tries"); do
    import -window "$wid" "$file" 2>/dev/null
    ok=1
    for want in "$@"; do
      [ "$(convert "$file" -format "%[pixel:p{${want%%=*}}]" info: 2>/dev/null)" = "${want#*=}" ] || { ok=0; break; }
    done
    [ "$ok" = 1 ] && return 0
    sleep 0.1
  done
}
# The page's first act is a confirm(): the runtime's dialog comes up, and its user presses Enter in it.
dialog=
for _ in $(seq 900); do
  dialog="$(xdotool search --onlyvisible --name ' says$' 2>/dev/null | head -1)"
  [ -n "$dialog" ] && break
  sleep 0.1
done
if [ -n "$dialog" ]; then
  sleep 0.5
  xdotool windowfocus --sync "$dialog" key Return
else
  echo "no dialog" >> "$work/notes"
fi
await 1 90 || echo "no first result" >> "$work/notes"
wid="$(xdotool search --onlyvisible --name '^Quarvel$' | head -1)"
echo "$wid" > "$work/window"
shoot "$work/page.png" 10 "8,8=srgb(42,111,151)" "120,260=srgb(244,162,97)"  # the page's last frame reaches the window
if [ -z "$older" ]; then
chromium_devtools crash "$QUARVEL_DEVTOOLS_PORT" 10 || echo "crash failed" >> "$work/notes"
await 2 60 || echo "no second result" >> "$work/notes"
# The browser goes away altogether, and the launcher starts another.
chromium_runtime_stop
chromium_runtime_start --ignore-certificate-errors "$resolve" || echo "no new browser" >> "$work/notes"
await 3 90 || echo "no third result" >> "$work/notes"
shoot "$work/again.png" 10 "8,8=srgb(42,111,151)"  # the page, in the new browser, reaches the window
touch "$work/results.proceed"
shoot "$work/closed.png" 10 "8,8=srgb(16,16,22)"  # then the page closes itself
fi
wmctrl -c Quarvel
for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo "still running after close" >> "$work/notes"; kill $pid; }
wait $pid
echo $? > "$work/status"
wineserver -w
INNER
start=$(date +%s)
"$here/../../scripts/virtual-display.sh" bash "$work/run.sh"
echo "wine run: $(( $(date +%s) - start )) s"
[ ! -s "$work/notes" ] || { cat "$work/notes" "$work/stderr" "$work/results" 2>/dev/null >&2; fail "the run did not go through"; }

# ---- 1. The page's own checks, then its second load
[ ! -s "$work/results.popup" ] || { cat "$work/results.popup" >&2; fail "the window the page opened loaded its page"; }
[ ! -s "$work/results.network" ] || { cat "$work/results.network" >&2; fail "requests carrying the invoke key reached the network"; }
grep -F "a request carrying the invoke key went to the network" "$work/stderr" >&2 &&
  fail "the runtime sent the invoke key to the network"
node - "$work/results" "$older" <<'CHECK' || { cat "$work/results" >&2; fail "the page's checks differ"; }
const [file, older] = process.argv.slice(2);
const lines = require('fs').readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const refused = (c) => ['error', `Command ${c} not allowed by ACL`];
const want = [{
  confirmed: true,
  dialogWaited: true,
  globals: { isShell: true, invoke: 'function', chromeWebview: 'function', ipc: 'function',
             convert: 'http://ipc.localhost/a%20b', sep: '\\', delimiter: ';', label: 'main' },
  viewport: [1280, 800, 1],
  app: refused('my_command'),
  channelFetch: ['error', 'data not found'],
  listen: refused('plugin:event|listen'),
  unlisten: refused('plugin:event|unlisten'),
  dragSent: 1,
  drag: refused('plugin:window|start_dragging'),
  endpointGet: [405, 'only POST and OPTIONS are allowed'],
  endpointNoKey: [500, 'missing Shell-Invoke-Key header'],
  endpointBadBody: 'pending',  // the key is checked first: held unanswered like any wrong-key request
  wrongKey: 'pending',
  asset: [200, 'text/javascript', 845],
  otherOrigin: 'refused',
  offline: [200, 'text/html', true],
  opened: true,
  headerFallback: refused('plugin:app|version'),
  // On a runtime with frame-wide filters the frame's call reaches the program over the endpoint and is refused;
  // on an older one it is kept off the endpoint and cannot be posted from a frame.
  frame: older ? { bridge: 'function', call: ['error', "TypeError: Cannot read properties of undefined (reading 'postMessage')"] }
               : { bridge: 'function', call: refused('plugin:app|version') },
}, { reloaded: true, isShell: true, invoke: 'function', endpointBlocked: true, posted: refused('plugin:app|version'),
     postedAfter: refused('plugin:window|set_title') },
   { newBrowser: true, isShell: true, invoke: 'function', posted: refused('plugin:app|version') }];
let failures = 0;
(older ? want.slice(0, 1) : want).forEach((expected, i) => {
  for (const [name, value] of Object.entries(expected)) {
    const got = lines[i] && lines[i][name];
    if (JSON.stringify(got) !== JSON.stringify(value)) {
      console.error(`load ${i + 1}: ${name} is ${JSON.stringify(got)}, expected ${JSON.stringify(value)}`);
      failures++;
    }
  }
});
const c = lines[0] && lines[0].catalogue;
if (!c || c.count < 100 || c.wrong.length) { console.error('catalogue:', JSON.stringify(c)); failures++; }
else console.log(`page: ${c.count} catalogue commands refused with their texts, every check held`);
process.exit(failures ? 1 : 0);
CHECK

# ---- 2. and 3. The window: the stand-in's page in it, then its own background after window.close()
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
[ "$(pixel "$work/page.png" 8 8)" = "srgb(42,111,151)" ] ||
  fail "the window does not show the stand-in's page: $(pixel "$work/page.png" 8 8)"
[ "$(pixel "$work/page.png" 120 260)" = "srgb(244,162,97)" ] ||
  fail "the page's drag region is not where the page puts it: $(pixel "$work/page.png" 120 260)"
if [ -z "$older" ]; then
[ "$(pixel "$work/again.png" 8 8)" = "srgb(42,111,151)" ] ||
  fail "after the browser was replaced the window does not show the page: $(pixel "$work/again.png" 8 8)"
grep -qF "chromium runtime: a new browser took over" "$work/stderr" || { cat "$work/stderr" >&2; fail "no new browser was reached"; }
[ "$(grep -c 'making the web view again' "$work/stderr")" = 1 ] || { cat "$work/stderr" >&2; fail "the web view was not made again once"; }
[ "$(pixel "$work/closed.png" 8 8)" = "srgb(16,16,22)" ] ||
  fail "after window.close() the window is not its dark self: $(pixel "$work/closed.png" 8 8)"
[ -n "${QUARVEL_SCREENSHOT:-}" ] && cp "$work/page.png" "$QUARVEL_SCREENSHOT"
echo "window: the stand-in's page painted from screencast frames; after window.close() the window's #101016"
fi
grep -qF "chromium runtime: the page's confirm is shown: Go on with the checks?" "$work/stderr" &&
  grep -qF "chromium runtime: the page's dialog was accepted" "$work/stderr" ||
  { cat "$work/stderr" >&2; fail "the page's confirm() was not shown by the runtime and accepted by its user"; }
grep -qF "the setting IsStatusBarEnabled has no DevTools equivalent: recorded, unsupported" "$work/stderr" ||
  { cat "$work/stderr" >&2; fail "unsupported settings are not reported"; }
[ "$(cat "$work/status")" = 0 ] || { cat "$work/stderr" >&2; fail "quarvel.exe exited with $(cat "$work/status")"; }
if [ -n "$older" ]; then
  echo "a runtime without frame-wide filters: the page's checks held, no call of a frame of another site reached the network; exit 0 on close"
else
  echo "renderer crash: page loaded again; browser replaced: web view made again, page shown; window.close() kept the window; exit 0 on close"
fi
