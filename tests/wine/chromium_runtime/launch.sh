# Shell functions shared by scripts/run-windows.sh and the Wine end-to-end test of the Chromium-backed test
# runtime (sourced, not run). They expect WINEPREFIX to be set and a display to be there.

chromium_runtime_version=156.0.8078.149
chromium_runtime_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Makes the prefix on first use (about 15 s), with no Mono or Gecko installers asked for.
chromium_runtime_prefix() {
  export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
}

# Installs the engine library as a runtime registered for the user, where the program's runtime check looks.
#   chromium_runtime_install <EmbeddedBrowserWebView.dll>
chromium_runtime_install() {
  local folder="$WINEPREFIX/drive_c/chromium-runtime/$chromium_runtime_version/EBWebView/x64"
  mkdir -p "$folder"
  cp "$1" "$folder/EmbeddedBrowserWebView.dll"
  # The record the loaders read (ClientState: the runtime's folder), and the updater's beside it (Clients).
  local edge='HKCU\Software\Microsoft\EdgeUpdate' channel='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
  wine reg add "$edge\\ClientState\\$channel" /v EBWebView /d "C:\\chromium-runtime\\$chromium_runtime_version" /f \
    >/dev/null 2>&1
  wine reg add "$edge\\Clients\\$channel" /v pv /d "$chromium_runtime_version" /f >/dev/null 2>&1
  wine reg add "$edge\\Clients\\$channel" /v location /d 'C:\chromium-runtime' /f >/dev/null 2>&1
}

# Starts the headless browser on a loopback DevTools port of its choosing, its profile inside the program's user
# data folder, and exports the port for the engine library as QUARVEL_DEVTOOLS_PORT. Extra browser arguments
# follow. Sets chromium_pid. WebView2 blocks no popups: every window a page asks for, a gesture's or not, is the
# program's to allow (ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated), so the browser blocks none
# either.
#   chromium_runtime_start [argument...]
chromium_runtime_start() {
  local data
  data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/io.pelmarox.quarvel"
  chromium_profile="$data/EBWebView"
  mkdir -p "$chromium_profile"
  rm -f "$chromium_profile/DevToolsActivePort"
  local arguments=(--headless --remote-debugging-address=127.0.0.1 --remote-debugging-port=0
                   "--user-data-dir=$chromium_profile" --no-first-run --disable-background-networking
                   --disable-component-update --disable-sync --disable-popup-blocking)
  # The browser's sandbox cannot run as root; anyone else keeps it.
  [ "$(id -u)" -ne 0 ] || arguments+=(--no-sandbox)
  # Its settings and crash database stay inside the prefix, not in the home folder. Its temporary folder holds the
  # socket that keeps it to one instance, whose path may not pass 107 bytes, so it is a short one of its own under
  # /tmp (wherever the checkout is), removed when the browser is stopped.
  mkdir -p "$WINEPREFIX/chromium-config"
  chromium_tmp="$(mktemp -d /tmp/quarvel-chromium.XXXXXX)"
  TMPDIR="$chromium_tmp" XDG_CONFIG_HOME="$WINEPREFIX/chromium-config" \
    chromium "${arguments[@]}" "$@" about:blank > "$WINEPREFIX/chromium.log" 2>&1 &
  chromium_pid=$!
  local _
  for _ in $(seq 150); do
    [ -s "$chromium_profile/DevToolsActivePort" ] && break
    kill -0 "$chromium_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$chromium_profile/DevToolsActivePort" ] ||
    { cat "$WINEPREFIX/chromium.log" >&2; echo "chromium did not open its DevTools port" >&2; chromium_runtime_stop
      return 1; }
  QUARVEL_DEVTOOLS_PORT="$(head -1 "$chromium_profile/DevToolsActivePort")"
  export QUARVEL_DEVTOOLS_PORT
}

chromium_runtime_stop() {
  [ -z "${chromium_pid:-}" ] || { kill "$chromium_pid" 2>/dev/null; wait "$chromium_pid" 2>/dev/null; } || true
  chromium_pid=
  [ -z "${chromium_tmp:-}" ] || rm -rf "$chromium_tmp"
  chromium_tmp=
}

# The DevTools helper (Node.js): waiting for the shown page, crashing its renderer.
chromium_devtools() {
  node --experimental-websocket --no-warnings "$chromium_runtime_dir/devtools.mjs" "$@"
}
