#!/usr/bin/env bash
# The Windows build's web view under Wine, on the test runtime (tests/wine/test_runtime), in one throwaway prefix:
#   1. Microsoft's own loader library enters the test runtime's folder and creates an environment there;
#   2. quarvel.exe with the runtime registered for the user: every creation step in order with its values (options,
#      controller, colour scheme, background, settings, handlers, filters, the bridge scripts, the first
#      navigation, following the window, visibility, focus, drops); then, driven by the runtime's script, the
#      local origin's and the endpoint's answers, posted messages answered by script, a refused new window, a
#      failed web process reloaded (and nothing done for the other failure kinds), the navigation and page-load
#      hooks, the window keeping its title, minimising hiding the web view, requests whose getters fail answered, window.close()
#      removing the web view but not the window, and exit 0, with every runtime object used on its own thread
#      and released before COM ends; then the browser process exiting: the web view made again on a new
#      environment once the runtime reports the old browser process gone (BrowserProcessExited);
#      the release channel search (a canary runtime beside the stable one) follows the machine's policies;
#   3. quarvel.exe with the runtime named by the BrowserExecutableFolder policy, on a runtime lacking the later
#      interfaces: the earlier forms are used and the settings of missing interfaces are skipped;
#   4. the window probe with a web view: files dragged over the web view become the window's drag events, though
#      the runtime's own window inside the host has a drop target of its own.
# With QUARVEL_TEST_KEEP set, the work folder (logs, steps, answers) is left for reading.
# usage: webview_e2e.sh <quarvel.exe> <window_probe.exe> <loader_probe.exe> <EmbeddedBrowserWebView.dll>
#                       <WebView2Loader.dll> <offline page> <prefix folder>
set -euo pipefail
exe="$1" probe="$2" loader_probe="$3" engine="$4" sdk_loader="$5" page="$6" prefix="$7"
work="$(mktemp -d)"
trap '[ -n "${QUARVEL_TEST_KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect <file> <fixed line>
  grep -qxF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "expected the line '$2'"; }
}

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER WEBVIEW2_USER_DATA_FOLDER WEBVIEW2_RELEASE_CHANNELS \
  WEBVIEW2_CHANNEL_SEARCH_KIND WEBVIEW2_RELEASE_CHANNEL_PREFERENCE
rm -rf "$prefix"
mkdir -p "$prefix"
drive="$prefix/drive_c"

# The runtime's steps for the main run. Fields are separated by tabs; {invoke-key} is the page's invoke key.
origin='header:Origin: https://quarvel.pelmarox.io'
json='header:Content-Type: application/json'
ids=$'header:Shell-Callback: 1\theader:Shell-Error: 2'
key='header:Shell-Invoke-Key: {invoke-key}'
{
  echo 'document-created'
  printf '%s\t%s\t%s\n' request GET 'http://shell.localhost/'                                          # 1
  printf '%s\t%s\t%s\n' request GET 'http://shell.localhost/index.html?x=1#top'                         # 2
  printf '%s\t%s\t%s\n' request GET 'http://shell.localhost/app.js'                                     # 3
  printf '%s\t%s\t%s\t%s\n' request POST 'http://shell.localhost/x' 'body:some body'                    # 4
  printf '%s\t%s\t%s\n' request GET 'http://shell.example/anything'                                     # 5
  printf '%s\t%s\t%s\t%s\n' request OPTIONS 'http://ipc.localhost/x' "$origin"                          # 6
  printf '%s\t%s\t%s\t%s\n' request GET 'http://ipc.localhost/x' "$origin"                              # 7
  printf '%s\t%s\t%s\t%s\n' request POST 'http://ipc.localhost/x' "$json"                               # 8
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST 'http://ipc.localhost/x' "$origin" "$json" \
    $'header:Shell-Callback: 4294967296\theader:Shell-Error: 2' "$key"                                  # 9
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST 'http://ipc.localhost/x' "$origin" \
    'header:Content-Type: text/plain' "$ids" "$key" 'body:hello'                                        # 10
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST \
    'http://ipc.localhost/plugin%3Awindow%7Cset_title' "$origin" "$json" "$ids" "$key" 'body:{"title":"x"}'  # 11
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request GET 'http://ipc.localhost/x' 'header:Bad Name: x' "$origin" "$ids" "$key"  # 12
  echo 'wait'
  printf '%s\t%s\t%s\n' message 'https://quarvel.pelmarox.io/start' \
    '{"cmd":"plugin:window|set_title","callback":11,"error":12,"payload":{},"__SHELL_INVOKE_KEY__":"{invoke-key}"}'
  printf '%s\t%s\t%s\n' message 'https://quarvel.pelmarox.io/start' \
    '{"cmd":"x","callback":-1,"error":12,"payload":{},"__SHELL_INVOKE_KEY__":"{invoke-key}"}'
  printf '%s\t%s\t%s\n' message 'not an address' \
    '{"cmd":"x","callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"{invoke-key}"}'
  printf '%s\t%s\n' new-window 'https://example.com/'
  # Processes the runtime makes again itself, and a renderer reported unresponsive every little while until it
  # recovers: none of them touches the page.
  for n in 6 6 6 6 4 5 3 7 8 9; do printf '%s\t%s\n' process-failed $n; done
  for n in 1 2 3 4 5; do printf '%s\t%s\n' process-failed 2; echo 'wait-ms	100'; done
  printf '%s\t%s\n' process-failed 1
  echo 'wait-ms	600'
  # A wrong key: dropped, never answered.
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST 'http://ipc.localhost/x' "$origin" "$json" "$ids" \
    'header:Shell-Invoke-Key: wrong'                                                                      # 13
  # Failures in quick succession: reloads, then the stopped page.
  for n in 1 2 3; do printf '%s\t%s\n' process-failed 1; done
  echo 'wait-ms	300'
  # The stopped page's own process dies: the runtime's error page after it is no page the user asked for, so the
  # stopped page is shown again, and nothing is reloaded in the time a reload would take.
  printf '%s\t%s\n' process-failed 1
  echo 'wait-ms	600'
  # The stopped page's "Try again": a page loaded after it starts the count afresh, so the next failure reloads.
  printf '%s\t%s\n' navigate 'https://quarvel.pelmarox.io/start'
  echo 'wait-ms	100'
  printf '%s\t%s\n' process-failed 1
  echo 'wait-ms	600'
  # The page's own navigation and title; minimising and restoring the window.
  printf '%s\t%s\n' navigate 'https://quarvel.pelmarox.io/other'
  printf '%s\t%s\n' title 'Another page'
  echo 'minimise'
  echo 'wait-ms	200'
  echo 'restore'
  echo 'wait-ms	200'
  # Getters that fail: each request is still answered, at once.
  printf '%s\t%s\t%s\t%s\n' request GET 'http://shell.localhost/a' 'fail:get_Request'                 # 14
  printf '%s\t%s\t%s\t%s\n' request GET 'http://ipc.localhost/b' 'fail:get_Uri'                      # 15
  printf '%s\t%s\t%s\t%s\n' request GET 'http://shell.localhost/c' 'fail:GetDeferral'                # 16
  # The filters see every frame and every source kind: a cross-origin frame's call, a service worker's request.
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST \
    'http://ipc.localhost/plugin%3Aapp%7Cversion' "$origin" "$json" "$ids" "$key" 'body:{}' 'frame:cross-origin'   # 17
  printf '%s\t%s\t%s\t%s\n' request GET 'http://shell.localhost/sw.js' 'source:service-worker'          # 18
  echo 'wait-ms	300'  # (request 13 stays held: a wait would last its whole time)
  echo 'close'
  echo 'report-windows'
  echo 'close-window'
} > "$work/steps"
printf 'close-window\n' > "$work/steps-short"
# On a runtime without frame-wide filters: the main frame's and a same-origin frame's requests are seen; a
# cross-origin frame's and a service worker's are not.
{
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST \
    'http://ipc.localhost/plugin%3Aapp%7Cversion' "$origin" "$json" "$ids" "$key" 'body:{}'              # 1
  printf '%s\t%s\t%s\t%s\n' request GET 'http://shell.localhost/' 'frame:same-origin'                 # 2
  printf '%s\t%s\t%s\t%s\n' request GET 'http://shell.localhost/' 'frame:cross-origin'                # 3
  printf '%s\t%s\t%s\t%s\n' request GET 'http://shell.localhost/sw.js' 'source:service-worker'         # 4
  echo 'wait'
  echo 'document-created'
  echo 'close-window'
} > "$work/steps-old"
# The browser process exits while a request is held: the web view is made again on a new environment, showing
# the page it showed, and answers requests there.
{
  printf '%s\t%s\n' navigate 'https://quarvel.pelmarox.io/other'
  echo 'wait-ms	100'
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' request POST 'http://ipc.localhost/x' "$origin" "$json" "$ids" \
    'header:Shell-Invoke-Key: wrong'                                                                      # 1
  printf '%s\t%s\n' process-failed 0
  echo 'wait-new-webview'
  echo 'wait-ms	200'
  printf '%s\t%s\t%s\n' request GET 'http://shell.localhost/after'                                   # 2
  echo 'wait'
  echo 'close-window'
} > "$work/steps-browser"
# The program holds its user data folder while another process asks for an environment on it.
# (Wine's drive Z: is the root of the file system; a step's backslashes are escaped.)
printf '%s\t%s\n%s\n' wait-file "Z:${work//\//\\\\}\\\\asked" close-window > "$work/steps-held"
{
  printf '%s\t%s\t%s\n%s\t%s\n' drop 'C:\\data\\a b.txt' 'C:\\data\\été.png' drag-inside 'some text'
  printf '%s\n' report-focus foreground-other 'wait-ms	300' report-focus foreground-back 'wait-ms	300' report-focus close-window
} > "$work/steps-drag"

cat > "$work/run.sh" <<'INNER'
set -u
exe="$1" probe="$2" loader_probe="$3" sdk_loader="$4" work="$5" drive="$6"
wineboot -i >/dev/null 2>&1 || true
w() { winepath -w "$1"; }
# 1. Microsoft's loader on the runtime folder.
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-sdk")" wine "$loader_probe" "$(w "$sdk_loader")" 'C:\runtime' \
  "$(w "$work/sdk-profile")" > "$work/sdk" 2>&1
# 2. The runtime installed for this user, recorded as its installer records it: the folder under ClientState (what
# the loaders read), the version and parent folder under Clients. install <channel> <parent> <version>
install() {
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$1" /v EBWebView /d "$2\\$3" /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$1" /v pv /d "$3" /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$1" /v location /d "$2" /f >/dev/null 2>&1
}
install '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' 'C:\installed' 145.0.3800.47
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log")" QUARVEL_TEST_RUNTIME_SCRIPT="$(w "$work/steps")" \
  timeout 60 wine "$exe" > /dev/null 2> "$work/stderr"
echo $? > "$work/status"
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-browser")" QUARVEL_TEST_RUNTIME_SCRIPT="$(w "$work/steps-browser")" \
  timeout 60 wine "$exe" > /dev/null 2> "$work/stderr-browser"
echo $? > "$work/status-browser"
# Another process asks for an environment on the user data folder the program's browser process holds, with
# other options (the probe's language), and once more after the program ended.
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-held")" QUARVEL_TEST_RUNTIME_SCRIPT="$(w "$work/steps-held")" \
  timeout 60 wine "$exe" > /dev/null 2> "$work/stderr-held" &
held=$!
for _ in $(seq 300); do grep -q '^controller created' "$work/log-held" 2>/dev/null && break; sleep 0.1; done
folder="$(sed -n 's/^entry .* user-data-folder=//p' "$work/log-held" | head -1 | tr -d '\r')"
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-other")" wine "$loader_probe" own '' "$folder" \
  > "$work/other" 2>&1
touch "$work/asked"
wait $held
echo $? > "$work/status-held"
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-after")" wine "$loader_probe" "$(w "$sdk_loader")" 'C:\runtime' "$folder" \
  > "$work/after" 2>&1
# The release channels: a canary runtime beside the stable one, chosen by the machine's policies for this program
# (Wine runs programs at high integrity level, where the loaders read neither WebView2's variables nor HKCU's
# policies; tests/wine/loader_e2e.sh checks those). policy <setting> <program> <value>
policy() {
  wine reg add "HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\$1" /v "$2" /d "$3" /f >/dev/null 2>&1
}
no_policies() { wine reg delete 'HKLM\Software\Policies\Microsoft\Edge' /f >/dev/null 2>&1; }
install '{65C35B14-6C1D-4122-AC46-7148CC9D6497}' 'C:\canary' 146.0.1.0
for search in kind preference stable-only; do
  no_policies
  case $search in
    kind) policy ChannelSearchKind quarvel.exe 1 ;;
    preference) policy ReleaseChannelPreference quarvel.exe 1 ;;
    stable-only) policy ChannelSearchKind quarvel.exe 1; policy ReleaseChannels quarvel.exe 0 ;;
  esac
  QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-$search")" QUARVEL_TEST_RUNTIME_SCRIPT="$(w "$work/steps-short")" \
    timeout 60 wine "$exe" > /dev/null 2>&1
done
no_policies
wine reg delete 'HKCU\Software\Microsoft\EdgeUpdate' /f >/dev/null 2>&1
# 3. A runtime folder named by the policy, lacking the later interfaces.
policy BrowserExecutableFolder quarvel.exe 'C:\runtime'
policy UserDataFolder quarvel.exe 'C:\chosen profile'
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-folder")" QUARVEL_TEST_RUNTIME_SCRIPT="$(w "$work/steps-old")" \
  QUARVEL_TEST_RUNTIME_LACKS=ICoreWebView2Environment10,ICoreWebView2_13,ICoreWebView2_22,ICoreWebView2Controller2,ICoreWebView2Controller4,ICoreWebView2Settings4,ICoreWebView2Settings5,ICoreWebView2Settings6,ICoreWebView2Settings7,ICoreWebView2Settings8,ICoreWebView2Settings9 \
  timeout 60 wine "$exe" > /dev/null 2> "$work/stderr-folder"
echo $? > "$work/status-folder"
no_policies
# 4. Drags over a web view.
policy BrowserExecutableFolder quarvel_window_probe.exe 'C:\runtime'
QUARVEL_TEST_RUNTIME_LOG="$(w "$work/log-drag")" QUARVEL_TEST_RUNTIME_SCRIPT="$(w "$work/steps-drag")" \
  QUARVEL_PROBE_WEBVIEW=1 LC_ALL=C.UTF-8 timeout 60 wine "$probe" > "$work/drag" 2>&1
echo $? > "$work/status-drag"
wineserver -w || true
INNER

# The test runtime in two places: a folder of its own, and an installation under its version.
for folder in "$drive/runtime" "$drive/installed/145.0.3800.47" "$drive/canary/146.0.1.0"; do
  mkdir -p "$folder/EBWebView/x64"
  cp "$engine" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
done
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/run.sh" "$exe" "$probe" "$loader_probe" "$sdk_loader" "$work" "$drive"
sed -i 's/\r$//' "$work"/sdk "$work"/other "$work"/after "$work"/drag "$work"/stderr*

# ---- 1. Microsoft's loader
expect "$work/sdk" "version 0x00000000 145.0.3800.47"
expect "$work/sdk" "created 0x00000000 environment"
expect "$work/sdk" "environment10 1"
grep -qE '^entry custom-loader=1 runtime-type=1 user-data-folder=.*sdk-profile$' "$work/log-sdk" ||
  { cat "$work/log-sdk" >&2; fail "Microsoft's loader did not enter the test runtime"; }
expect "$work/log-sdk" "option Language=en-GB"
echo "Microsoft's loader: the test runtime's version 145.0.3800.47 and an environment from its entry point"

# ---- 2. The main run
log="$work/log"
[ "$(cat "$work/status")" = 0 ] || { cat "$work/stderr" "$log" >&2; fail "quarvel.exe exited with $(cat "$work/status")"; }
# The creation, call by call (the scripts' texts are checked below; the user's name is left out).
sed -n '1,/^controller NotifyParentWindowPositionChanged$/p' "$log" |
  sed -E 's/^(webview AddScriptToExecuteOnDocumentCreated [0-9]+) .*/\1/; s/C:\\users\\[^\\]+\\/C:\\users\\USER\\/' \
  > "$work/creation"
cat > "$work/expected-creation" <<'EXPECTED'
entry custom-loader=1 runtime-type=0 user-data-folder=C:\users\USER\AppData\Local\io.pelmarox.quarvel
module C:\installed\145.0.3800.47\EBWebView\x64\EmbeddedBrowserWebView.dll
option AdditionalBrowserArguments=--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required
option Language=en-US
option TargetCompatibleBrowserVersion=145.0.3800.47
option AllowSingleSignOnUsingOSPrimaryAccount=0
option ExclusiveUserDataFolderAccess=0
option IsCustomCrashReportingEnabled=0
option EnableTrackingPrevention=1
option AreBrowserExtensionsEnabled=0
option ChannelSearchKind=0
option ReleaseChannels=15
option ScrollBarStyle=0
option CustomSchemeRegistrations=0
browser process 8196 started, holding the user data folder
environment created
environment add_BrowserProcessExited
environment CreateCoreWebView2ControllerOptions
controller-options DefaultBackgroundColor=255,16,16,22
controller-options IsInPrivateModeEnabled=0
environment CreateCoreWebView2ControllerWithOptions private=0 background=255,16,16,22
controller parent class=Shell Webview Host child=1
controller created
controller get_CoreWebView2
webview get_Profile
profile PreferredColorScheme=light
controller DefaultBackgroundColor=255,16,16,22
webview get_Settings
settings IsStatusBarEnabled=0
settings AreDefaultContextMenusEnabled=1
settings IsZoomControlEnabled=0
settings AreDevToolsEnabled=0
settings IsScriptEnabled=1
settings IsGeneralAutofillEnabled=1
settings IsPinchZoomEnabled=0
settings IsSwipeNavigationEnabled=0
settings IsNonClientRegionSupportEnabled=1
webview add_WindowCloseRequested
webview add_ContentLoading
webview add_NavigationCompleted
webview add_NavigationStarting
webview add_NewWindowRequested
webview add_ProcessFailed
webview add_WebMessageReceived
webview AddWebResourceRequestedFilterWithRequestSourceKinds http://shell.* context=0 kinds=4294967295
webview AddWebResourceRequestedFilterWithRequestSourceKinds http://ipc.* context=0 kinds=4294967295
webview add_WebResourceRequested
webview AddScriptToExecuteOnDocumentCreated 1
script 1 registered
webview AddScriptToExecuteOnDocumentCreated 2
script 2 registered
webview AddScriptToExecuteOnDocumentCreated 3
script 3 registered
webview AddScriptToExecuteOnDocumentCreated 4
script 4 registered
webview AddScriptToExecuteOnDocumentCreated 5
script 5 registered
webview AddScriptToExecuteOnDocumentCreated 6
script 6 registered
webview AddScriptToExecuteOnDocumentCreated 7
script 7 registered
webview AddScriptToExecuteOnDocumentCreated 8
script 8 registered
webview Navigate https://quarvel.pelmarox.io/start
controller Bounds=0,0,1280,800
controller IsVisible=1
controller MoveFocus programmatic
controller MoveFocus programmatic
controller MoveFocus programmatic
controller AllowExternalDrop=0
controller Bounds=0,0,1280,800
controller NotifyParentWindowPositionChanged
EXPECTED
diff "$work/expected-creation" "$work/creation" >&2 || fail "the creation steps differ"
! grep -q '^not implemented' "$log" || { grep '^not implemented' "$log" >&2; fail "the shell called a method the runtime lacks"; }
echo "creation: options, controller with options, colour scheme, background, 9 settings in order, handlers, filters, 8 scripts, navigation, bounds, visibility, focus, no external drops"

# The bridge scripts in order, in their Windows forms.
script() { grep "^webview AddScriptToExecuteOnDocumentCreated $1 " "$log"; }
script 1 | grep -qF 'window.chrome.webview.postMessage' || fail "script 1 does not post through window.chrome.webview"
script 2 | grep -qF "'__SHELL_INTERNALS__' in window" || fail "script 2 is not the base script"
script 3 | grep -qF "convertFileSrc(cmd, 'ipc')" || fail "the IPC script does not post to the endpoint"
script 4 | grep -qF '"currentWindow":{"label":"main"}' || fail "script 4 is not the metadata script"
script 5 | grep -qF "osName = JSON.parse('\"windows\"')" || fail "the core script's os_name is not windows"
script 5 | grep -qF "protocolScheme = JSON.parse('\"http\"')" || fail "the core script's scheme is not http"
script 5 | grep -qF '${protocolScheme}://${protocol}.localhost/' || fail "the core script lacks the http://<scheme>.localhost form"
script 8 | grep -qF "osName = JSON.parse('\"windows\"')" || fail "the window module's os_name is not windows"
# The separator's source text is JSON.parse('"\\\\"') (a backslash), each backslash doubled again by the log.
bs8='\\\\\\\\'
script 6 | grep -qF "sep: JSON.parse('\"$bs8\"')" || fail "the path module's separator is not a backslash"
expect "$log" "document created, scripts run: 1 2 3 4 5 6 7 8"
echo "bridge scripts: host (window.chrome.webview), base, ipc (to http://ipc.localhost), metadata, bundle (windows, http), path (\\), event, window (windows)"

# The local content origin: status, headers in order, the offline page's bytes.
response() {  # response <n> <status line> <header lines as the log writes them>
  expect "$log" "response $1 status=$2"
  expect "$log" "response $1 headers=$3"
}
cors='access-control-allow-origin: https://quarvel.pelmarox.io'
response 1 '200 reason=OK' "$cors\\ncontent-type: text/html\\n"
response 2 '200 reason=OK' "$cors\\ncontent-type: text/html\\n"
response 3 '200 reason=OK' "$cors\\ncontent-type: text/javascript\\n"
response 4 '200 reason=OK' "$cors\\ncontent-type: text/html\\n"
response 5 '200 reason=OK' "$cors\\ncontent-type: text/html\\n"
for n in 1 2 3 4 5; do
  expect "$log" "response $n body=$(stat -c %s "$page") stream"
  cmp -s "$page" "$log.$n" || fail "response $n is not the offline page"
  expect "$log" "request $n deferral completed"
done
# The runtime reads each body once the event is over, on a thread of its own: the shell's streams are agile, so
# none is read through the UI thread.
expect "$log" "response 1 content read on a thread of the runtime's own, the stream agile"
! grep -E "^response [0-9]+ content (read .*through the stream's apartment|cannot be handed|.*a read failed)" "$log" ||
  fail "a response's body could not be read from the runtime's own thread as an agile stream"
echo "local origin: 200, CORS for the service, text/html (text/javascript for .js), the $(stat -c %s "$page")-byte page; query and fragment, POST and another host the same"

# The endpoint: refusals with their statuses and texts, the refused command answered 200 with a failure.
endpoint='access-control-allow-origin: *\naccess-control-expose-headers: Shell-Response\n'
body() { [ "$(cat "$log.$1")" = "$2" ] || fail "response $1 body: '$(cat "$log.$1")', not '$2'"; }
response 6 '200 reason=OK' "${endpoint}access-control-allow-headers: *\\n"
expect "$log" "response 6 body=0 none"
response 7 '405 reason=Method Not Allowed' "${endpoint}content-type: text/plain\\n"
body 7 'only POST and OPTIONS are allowed'
response 8 '500 reason=Internal Server Error' "${endpoint}content-type: text/plain\\n"
body 8 'missing Shell-Invoke-Key header'
body 9 'Shell callback header value must be a numeric string'
body 10 'content type text/plain is not implemented'
response 11 '200 reason=OK' "${endpoint}shell-response: error\\ncontent-type: application/json\\n"
body 11 '"Command plugin:window|set_title not allowed by ACL"'
response 12 '400 reason=Bad Request' ''
expect "$log" "response 12 body=0 none"
expect "$log" "request 12 answered at once"
# A dropped request fails as a network error would: a bare 500 that no page may read (no CORS header), no body.
response 13 '500 reason=Internal Server Error' ''
expect "$log" "response 13 body=0 none"
grep -qF "dropped a command whose __SHELL_INVOKE_KEY__ is not this process's key" "$work/stderr" ||
  fail "the wrong key was not reported"
echo "endpoint: OPTIONS 200, GET 405, missing key, bad callback, text/plain, refused command (200, error), bad header 400, wrong key unanswered"

# Posted messages: answered by the exact callback scripts; a message from no address is dropped.
grep '^webview ExecuteScript ' "$log" > "$work/scripts-run"
[ "$(sed -n 1p "$work/scripts-run")" = 'webview ExecuteScript window.__SHELL_INTERNALS__.runCallback(12, "Command plugin:window|set_title not allowed by ACL")' ] ||
  { cat "$work/scripts-run" >&2; fail "the refused posted command was not answered by its callback script"; }
sed -n 2p "$work/scripts-run" | grep -qE '^webview ExecuteScript console\.error\(".+"\)$' ||
  { cat "$work/scripts-run" >&2; fail "a malformed posted message did not give a console error"; }
# Its error id and key could still be read, so its call is rejected with the reader's text rather than left pending.
[ "$(sed -n 3p "$work/scripts-run")" = 'webview ExecuteScript window.__SHELL_INTERNALS__.runCallback(12, "invalid value for field `callback`: expected an unsigned 32-bit number")' ] ||
  { cat "$work/scripts-run" >&2; fail "the malformed posted message's call was not rejected"; }
[ "$(wc -l < "$work/scripts-run")" = 3 ] || { cat "$work/scripts-run" >&2; fail "scripts beyond the three answers ran"; }
echo "posted messages: runCallback(12, refusal), console.error for a malformed one, nothing for one without an address"

expect "$log" "new-window https://example.com/ handled=1"
# The first failure loads the page again after a while; the next two in quick succession each replace the
# pending reload, and the fourth within the minute shows the stopped page (whose link loads the page again).
[ "$(sed -n '1,/^the page navigates to /p' "$log" | grep -c '^webview Navigate https://quarvel.pelmarox.io/start$')" = 2 ] ||
  { grep '^webview Navigate' "$log" >&2; fail "the failed web process was not loaded again once"; }
grep '^webview NavigateToString ' "$log" | grep -qF 'https://quarvel.pelmarox.io/start' ||
  fail "repeated failures did not show the stopped page"
! grep -q '^webview Reload' "$log" || fail "the page was reloaded rather than loaded again"
# A request still held (the wrong key's) fails as the web view goes, then the controller is closed.
sed -n '/^window.close()$/,$p' "$log" | grep -E '^(response 13 status|controller Close)' > "$work/closing"
printf '%s\n' 'response 13 status=500 reason=Internal Server Error' 'controller Close' | diff - "$work/closing" >&2 ||
  fail "window.close() did not fail the held request and close the web view"
expect "$log" "windows: view gone, host gone, top-level present"
echo "new window refused, failed web processes reloaded then the stopped page, window.close() removes the web view and leaves the window, exit 0"

# Thread affinity and COM: every call, AddRef and Release of the runtime's objects on the thread that made them,
# and none after the thread left COM.
! grep -E '^(wrong thread|released after CoUninitialize)' "$log" || fail "WebView2 objects were used off their thread or after COM"
# Process failures by kind: the page is loaded again only for render process exits (one reload, the stopped page
# after repeated ones, a reload once a page loaded after the stopped page), never for the other kinds.
# After every render process exit the runtime navigates to its own error page; the stopped page outlives the one
# after its own process's death, shown again, and no page is loaded until the user asks for one.
[ "$(grep -c "^the runtime's error page completed at " "$log")" -ge 6 ] || fail "the runtime did not show its error pages"
[ "$(grep -c '^webview NavigateToString ' "$log")" = 2 ] ||
  fail "the stopped page was not shown once, then again when its own process died"
! sed -n '/^webview NavigateToString /,/^the page navigates to https:\/\/quarvel.pelmarox.io\/start$/p' "$log" |
  grep '^webview Navigate ' || fail "the runtime's error page lifted the stopped page: the page was loaded again"
! sed -n '/^new-window /,/^process failed, kind 1$/p' "$log" | grep -E '^webview (Navigate|Reload)' ||
  fail "a failure other than a render process exit loaded the page"
sed -n '/^the page navigates to https:\/\/quarvel.pelmarox.io\/start$/,/^the page navigates to https:\/\/quarvel.pelmarox.io\/other$/p' "$log" |
  grep -qx 'webview Navigate https://quarvel.pelmarox.io/start' ||
  fail "a render process exit after a page loaded past the stopped page did not load the page again"
# The hooks: the navigation goes ahead; the page's title changes and the window keeps its own.
expect "$log" "navigation starting https://quarvel.pelmarox.io/other cancel=0"
expect "$log" "document title Another page"
expect "$log" "top-level title: Quarvel"
# Minimised, the web view is hidden; restored, shown.
sed -n '/^minimising the top-level window$/,/^restoring the top-level window$/p' "$log" | grep -qx 'controller IsVisible=0' ||
  fail "minimising did not hide the web view"
sed -n '/^restoring the top-level window$/,$p' "$log" | grep -qx 'controller IsVisible=1' || fail "restoring did not show the web view"
# Getters that fail: answered at once with a bare 500, none left to the network.
for n in 14 15 16; do
  response $n '500 reason=Internal Server Error' ''
  expect "$log" "request $n answered at once"
done
# Every frame's and every source's request reaches the shell: a cross-origin frame's call is refused like the
# top document's, a service worker's request gets the offline page.
response 17 '200 reason=OK' "${endpoint}shell-response: error\\ncontent-type: application/json\\n"
body 17 '"Command plugin:app|version not allowed by ACL"'
response 18 '200 reason=OK' "$cors\\ncontent-type: text/javascript\\n"
! grep -q '^webview AddScriptToExecuteOnDocumentCreated 9 ' "$log" || fail "a frame-wide runtime got the frames' guard"
! grep 'left to the network' "$log" || fail "a request of the shell's schemes was left to the network"
echo "threads and COM kept; GPU, utility, sandbox, frame, plugin and unresponsive failures left alone; hooks; minimising hides the view; failed getters answered 500"

# The browser's exit, in its own run.
log="$work/log-browser"
[ "$(cat "$work/status-browser")" = 0 ] || { cat "$work/stderr-browser" "$log" >&2; fail "exit $(cat "$work/status-browser") after the browser's exit"; }
! grep -E '^(wrong thread|released after CoUninitialize)' "$log" || fail "WebView2 objects were used off their thread or after COM"
# The browser's exit: a new environment and web view, from the loop, on the page last shown; the old objects were
# only closed, and the new web view answers requests.
sed -n '/^browser process exited/,$p' "$log" |
  grep -E '^(entry |environment created$|controller created$|webview Navigate |controller AllowExternalDrop)' |
  sed -E 's/user-data-folder=.*//' > "$work/recreation"
printf '%s\n' 'entry custom-loader=1 runtime-type=0 ' 'environment created' 'controller created' \
  'webview Navigate https://quarvel.pelmarox.io/other' 'controller AllowExternalDrop=0' > "$work/expected-recreation"
diff "$work/expected-recreation" "$work/recreation" >&2 || fail "the web view was not made again after the browser exited"
! grep '^closed object called' "$log" | grep -v ' Close$' || fail "a closed object was used"
response 2 '200 reason=OK' "$cors\ncontent-type: text/html\n"
expect "$log" "browser process exited: its environment, controller and web view are closed; 1 open requests gone with it"
expect "$log" "wait-new-webview: made"
expect "$log" "wait: every request answered"
! grep '^entry called inside' "$log" || fail "the new environment was made inside the failure's handler"
# The new environment is asked for only once the failed browser process has exited and let the user data folder
# go (BrowserProcessExited, of kind failed, with that process's id, heard by the program); before, a new browser
# process cannot start on the folder.
sed -n '/^browser process 8196 failed$/,$p' "$log" | grep -E '^(entry |browser process 8196 exited)' | head -2 |
  sed -E 's/user-data-folder=.*//' > "$work/exit-order"
printf '%s\n' 'browser process 8196 exited, kind failed: the user data folder is released' \
  'entry custom-loader=1 runtime-type=0 ' > "$work/expected-exit-order"
diff "$work/expected-exit-order" "$work/exit-order" >&2 || fail "the new environment did not wait for the old browser process's exit"
expect "$work/stderr-browser" "the browser process 8196 of web view main has exited (failed)"
! grep -q 'cannot start on it' "$log" || fail "a new browser process was started on a folder still held"
echo "the browser's exit: the web view made again from the loop on a new environment, once the old browser process has exited, on the page last shown; the old objects only closed"

# The user data folder, held: another process's environment with other options fails as documented
# (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) while the program runs, and is made once the program has ended.
[ "$(cat "$work/status-held")" = 0 ] || { cat "$work/stderr-held" "$work/log-held" >&2; fail "exit $(cat "$work/status-held") while the folder was shared"; }
expect "$work/log-held" "wait-file: there"
expect "$work/other" "created 0x8007139F none"
expect "$work/log-other" "user data folder in use by another process's browser process 8196 with other options"
expect "$work/after" "created 0x00000000 environment"
echo "the user data folder: held by the program's browser process against other options, free once it ended"

# The channel search: least stable first (by either policy) finds the canary runtime, unless only stable is allowed.
expect "$work/log-kind" 'module C:\canary\146.0.1.0\EBWebView\x64\EmbeddedBrowserWebView.dll'
expect "$work/log-preference" 'module C:\canary\146.0.1.0\EBWebView\x64\EmbeddedBrowserWebView.dll'
expect "$work/log-stable-only" 'module C:\installed\145.0.3800.47\EBWebView\x64\EmbeddedBrowserWebView.dll'
echo "release channels: stable first by default, canary for the ChannelSearchKind and ReleaseChannelPreference policies 1, stable for ReleaseChannels 0"

# ---- 3. The runtime folder from the policy, on a runtime without the later interfaces
log="$work/log-folder"
[ "$(cat "$work/status-folder")" = 0 ] || { cat "$work/stderr-folder" "$log" >&2; fail "exit $(cat "$work/status-folder")"; }
expect "$log" 'entry custom-loader=1 runtime-type=1 user-data-folder=C:\chosen profile'
expect "$log" "environment CreateCoreWebView2Controller"
expect "$log" "webview AddWebResourceRequestedFilter http://shell.* context=0"
expect "$log" "webview AddWebResourceRequestedFilter http://ipc.* context=0"
grep '^settings ' "$log" > "$work/settings-folder"
printf '%s\n' 'settings IsStatusBarEnabled=0' 'settings AreDefaultContextMenusEnabled=1' 'settings IsZoomControlEnabled=0' \
  'settings AreDevToolsEnabled=0' 'settings IsScriptEnabled=1' > "$work/expected-settings-folder"
diff "$work/expected-settings-folder" "$work/settings-folder" >&2 || fail "settings on the older runtime differ"
for absent in 'profile ' 'controller DefaultBackgroundColor' 'controller AllowExternalDrop' \
  'controller-options'; do
  ! grep -q "^$absent" "$log" || fail "the older runtime was asked for '$absent'"
done
! grep -q '^not implemented' "$log" || { grep '^not implemented' "$log" >&2; fail "a method the runtime lacks was called"; }
# Its filters see the main frame and its origin's frames alone: those requests are answered, the others never
# reach the shell. So before the bridge, every frame but the top one gets the guard that keeps the bridge's calls
# off the endpoint (its effect in a real engine is checked by the Chromium-backed runtime's test).
body 1 '"Command plugin:app|version not allowed by ACL"'
expect "$log" "response 2 status=200 reason=OK"
expect "$log" "request 3 not raised: no filter covers it; left to the network"
expect "$log" "request 4 not raised: no filter covers it; left to the network"
script 1 | grep -qF "if (window === window.top) return;" || fail "the older runtime's first script is not the frames' guard"
script 1 | grep -qF "const endpoint = 'http://ipc.';" || fail "the frames' guard does not name the endpoint"
script 2 | grep -qF 'window.chrome.webview.postMessage' || fail "the host's own script does not follow the guard"
expect "$log" "document created, scripts run: 1 2 3 4 5 6 7 8 9"
echo "runtime folder from the BrowserExecutableFolder policy (profile from UserDataFolder): older interfaces used, missing ones skipped, exit 0"

# ---- 4. Drags over the web view
d="$work/drag"
[ "$(cat "$work/status-drag")" = 0 ] || { cat "$d" >&2; fail "the probe exited with $(cat "$work/status-drag")"; }
grep -E '^(drag-|drop )' "$d" | uniq > "$work/drags"
printf '%s\n' 'drag-enter main at 40 50: [C:\data\a b.txt] [C:\data\été.png]' 'drag-over main at 40 50' 'drag-leave main' \
  'drag-enter main at 45 55: [C:\data\a b.txt] [C:\data\été.png]' 'drag-over main at 45 55' \
  'drop main at 45 55: [C:\data\a b.txt] [C:\data\été.png]' > "$work/expected-drags"
diff "$work/expected-drags" "$work/drags" >&2 || fail "the drag events differ"
expect "$work/log-drag" "drag ended: 0x00040100, effect 1"  # dropped, as a copy
! sed '/^the page starts a drag of its own$/,$d' "$work/log-drag" | grep '^runtime drop target' ||
  fail "the runtime's own drop target took the files"
# A drag the page starts itself is the page's: the runtime's own target takes it (out of the view and back in),
# and the window reports nothing of it.
sed -n '/^the page starts a drag of its own$/,$p' "$work/log-drag" | grep -E '^(runtime drop target|drag ended)' > "$work/inside"
printf '%s\n' "runtime drop target: the page's own drag enters" "runtime drop target: the page's own drag enters" \
  "runtime drop target: the page's own drag is dropped in the page" 'drag ended: 0x00040100, effect 2' |
  diff - "$work/inside" >&2 || fail "the page's own drag did not reach the runtime's drop target"
! grep 'cannot be taken' "$work/drag" || fail "the shell could not register its drop target"
echo "drags over the web view: enter, over, leave, enter, over, drop, with UTF-8 paths and client positions; the page's own drag goes to the runtime's target"
# Focus follows the window's activation: focused once as it is shown, with the keyboard focus in the web view's
# window; blurred when another application comes to the front, focused again (the keyboard focus back in the web
# view) when the window does; blurred as it closes.
grep -E '^(focused|blurred|runtime focus:)' "$d" > "$work/focus"
printf '%s\n' 'focused main' "runtime focus: the web view's window" 'blurred main' 'runtime focus: another application' \
  'focused main' "runtime focus: the web view's window" 'blurred main' | diff - "$work/focus" >&2 ||
  fail "focus and blur do not follow the window's activation"
echo "focus: reported from activation, the keyboard focus moved into the web view; another application's window in front blurs the window"
