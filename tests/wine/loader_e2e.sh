#!/usr/bin/env bash
# Where the program's WebView2 loader finds a runtime, held against Microsoft's own loader (the SDK's
# WebView2Loader.dll, used by this test only), in one throwaway Wine prefix with the test runtime
# (tests/wine/test_runtime) copied to several folders. For each case the registry fixture is laid anew, as the
# runtime's installer and Group Policy write it; then loader_probe.exe asks each loader for the runtime's version and
# an environment. What each found, and what reached the runtime's entry point (the test runtime's log: the entry's
# arguments, the library loaded, the options), must be the same, and the one the case expects:
#   installed        per machine (32-bit view) before per user, each recorded both ways (ClientState and Clients);
#                    each channel in turn, the machine's and the user's record of it;
#   clients only     an install record under Clients alone is no runtime, nor one whose folder is an unexpanded
#                    REG_EXPAND_SZ;
#   fixed folder     the BrowserExecutableFolder policy names a fixed runtime (entry's runtime type 1), a relative
#                    folder taken from the executable's; its version is its library's ProductVersion text;
#   policy           ChannelSearchKind and UserDataFolder by executable name before `*`; `*` never names a user
#                    data folder; a search kind stored as a number counts;
#   invalid channel  a ReleaseChannels entry that is no channel counts as stable;
#   too old          a runtime older than the loader's minimum is passed over;
#   environment      WebView2's variables before every policy (an invalid channel counts as stable there too), the
#                    older release channel preference after a search kind from any source;
#   user policy      HKCU's policies where HKLM's set none;
#   elevated         at high integrity level the environment and HKCU's policies are not read, HKLM's are;
#   policy values    an expandable (REG_EXPAND_SZ) runtime or user data folder is expanded; a search kind or the
#                    older preference is the number its text starts with ("01", "+1", "1x" are 1, "-1" is not);
#                    channel entries of digits past 3 and empty ones name nothing, and a list naming no channel
#                    finds no runtime; a runtime folder written with forward slashes names none, a user data
#                    folder so written is passed on as it is.
# Wine runs every program at high integrity level; the cases that need the user's overrides run the probe with
# `medium`, which answers medium to both loaders alike.
# With QUARVEL_TEST_KEEP set, the work folder is left for reading.
# usage: loader_e2e.sh <loader_probe.exe> <EmbeddedBrowserWebView.dll> <WebView2Loader.dll> <prefix folder>
set -euo pipefail
probe="$1" engine="$2" sdk_loader="$3" prefix="$4"
work="$(mktemp -d)"
trap '[ -n "${QUARVEL_TEST_KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER WEBVIEW2_USER_DATA_FOLDER WEBVIEW2_RELEASE_CHANNELS \
  WEBVIEW2_CHANNEL_SEARCH_KIND WEBVIEW2_RELEASE_CHANNEL_PREFERENCE
rm -rf "$prefix"
mkdir -p "$prefix"
drive="$prefix/drive_c"

stable='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' canary='{65C35B14-6C1D-4122-AC46-7148CC9D6497}'
policies='HKEY_LOCAL_MACHINE\Software\Policies\Microsoft\Edge\WebView2'
user_policies='HKEY_CURRENT_USER\Software\Policies\Microsoft\Edge\WebView2'
regtext() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
root_key() { [ "$1" = HKLM ] && echo 'HKEY_LOCAL_MACHINE\Software\Wow6432Node' || echo 'HKEY_CURRENT_USER\Software'; }
# state <HKLM|HKCU> <channel> <runtime folder>: the record Microsoft's loader reads.
state() { printf '[%s\\Microsoft\\EdgeUpdate\\ClientState\\%s]\n"EBWebView"="%s"\n' "$(root_key "$1")" "$2" "$(regtext "$3")"; }
# clients <HKLM|HKCU> <channel> <runtime folder>: the updater's record of the same install (version and parent).
clients() {
  printf '[%s\\Microsoft\\EdgeUpdate\\Clients\\%s]\n"pv"="%s"\n"location"="%s"\n' "$(root_key "$1")" "$2" \
    "${3##*\\}" "$(regtext "${3%\\*}")"
}
installed() { state "$@"; clients "$@"; }  # an install recorded both ways, as the runtime's installer leaves it
# policy <key> <setting> <value name> <value>, and a policy stored as a number (REG_DWORD)
policy() { printf '[%s\\%s]\n"%s"="%s"\n' "$1" "$2" "$3" "$(regtext "$4")"; }
policy_number() { printf '[%s\\%s]\n"%s"=dword:%08x\n' "$1" "$2" "$3" "$4"; }
# expandable <HKLM|HKCU> <channel> <runtime folder>: a ClientState record stored as REG_EXPAND_SZ (REGEDIT4's
# hex(2): the text's bytes and a terminating zero)
expandable() {
  printf '[%s\\Microsoft\\EdgeUpdate\\ClientState\\%s]\n"EBWebView"=hex(2):%s00\n' "$(root_key "$1")" "$2" \
    "$(printf '%s' "$3" | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//')"
}

# Each case: <name> <integrity level: high (Wine's own) or medium> <expected lines of the runtime's log, or
# "missing"> [environment assignments]; its fixture is <name>.reg.
cases=()
case_() {
  local name="$1"
  cases+=("$name")
  printf '%s\n' "$2" > "$work/$name.level"
  printf '%s\n' "$3" > "$work/$name.expected"
  shift 3
  printf '%s\n' "$@" > "$work/$name.env"
}
fixture() { { echo REGEDIT4; cat; } > "$work/$1.reg"; }
module() { printf 'module C:\\%s\\EBWebView\\x64\\EmbeddedBrowserWebView.dll' "$1"; }
entry() { printf 'entry custom-loader=1 runtime-type=%s user-data-folder=%s' "$1" "$2"; }
two() { installed HKCU "$stable" 'C:\user\145.0.3800.47'; installed HKCU "$canary" 'C:\canary\146.0.1.0'; }

probe_exe=quarvel_loader_probe.exe
case_ installed high "$(module 'machine\145.0.3800.47')"
{ state HKLM "$stable" 'C:\machine\145.0.3800.47'; two; } | fixture installed
case_ channel-before-root high "$(module 'user\145.0.3800.47')"
{ installed HKLM "$canary" 'C:\canary\146.0.1.0'; installed HKCU "$stable" 'C:\user\145.0.3800.47'; } |
  fixture channel-before-root
case_ clients-only high missing
{ clients HKLM "$stable" 'C:\machine\145.0.3800.47'; clients HKCU "$stable" 'C:\user\145.0.3800.47'; } |
  fixture clients-only
case_ fixed-folder high "$(entry 1 'C:\profile')"$'\n'"$(module fixed)"
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; policy "$policies" BrowserExecutableFolder '*' 'C:\fixed'; } |
  fixture fixed-folder
case_ fixed-folder-relative high "$(entry 1 'C:\profile')"$'\n'"$(module 'probe\runtime')"
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; policy "$policies" BrowserExecutableFolder '*' 'runtime'; } |
  fixture fixed-folder-relative
case_ policy high "$(entry 0 'C:\policy profile')"$'\n'"$(module 'canary\146.0.1.0')"
{ two; policy "$policies" ChannelSearchKind '*' 0; policy "$policies" ChannelSearchKind "$probe_exe" 1
  policy "$policies" UserDataFolder "$probe_exe" 'C:\policy profile'; } | fixture policy
case_ policy-any-app high "$(entry 0 'C:\profile')"
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; policy "$policies" UserDataFolder '*' 'C:\shared'; } |
  fixture policy-any-app
case_ invalid-channel high "$(module 'canary\146.0.1.0')"
{ two; policy "$policies" ReleaseChannels '*' '3,x'; policy "$policies" ChannelSearchKind '*' 1; } |
  fixture invalid-channel
case_ invalid-channel-alone high "$(module 'user\145.0.3800.47')"
{ two; policy "$policies" ReleaseChannels '*' 'x'; policy "$policies" ChannelSearchKind '*' 1; } |
  fixture invalid-channel-alone
case_ too-old high "$(module 'old\86.0.616.0')"
{ installed HKLM "$stable" 'C:\old\86.0.615.99'; installed HKCU "$stable" 'C:\old\86.0.616.0'; } | fixture too-old
case_ policy-number high "$(module 'canary\146.0.1.0')"
{ two; policy_number "$policies" ChannelSearchKind '*' 1; } | fixture policy-number
case_ expandable-record high "$(module 'canary\146.0.1.0')"
{ expandable HKCU "$stable" '%SystemDrive%\user\145.0.3800.47'; installed HKCU "$canary" 'C:\canary\146.0.1.0'; } |
  fixture expandable-record
case_ env-search-kind medium "$(module 'canary\146.0.1.0')" 'WEBVIEW2_CHANNEL_SEARCH_KIND=1'
two | fixture env-search-kind
case_ env-invalid-channel medium "$(module 'user\145.0.3800.47')" 'WEBVIEW2_RELEASE_CHANNELS=x,3'
two | fixture env-invalid-channel
case_ env-over-policy medium "$(module 'canary\146.0.1.0')"$'\n'"$(entry 0 'C:\env profile')" \
  'WEBVIEW2_RELEASE_CHANNELS=3' 'WEBVIEW2_USER_DATA_FOLDER=C:\env profile'
{ two; policy "$policies" ReleaseChannels '*' 0; policy "$policies" UserDataFolder "$probe_exe" 'C:\policy profile'; } |
  fixture env-over-policy
case_ env-fixed-folder medium "$(entry 1 'C:\env profile')"$'\n'"$(module fixed)" \
  'WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\fixed' 'WEBVIEW2_USER_DATA_FOLDER=C:\env profile'
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; policy "$policies" BrowserExecutableFolder '*' 'C:\nowhere'; } |
  fixture env-fixed-folder
case_ env-preference-after-kind medium "$(module 'user\145.0.3800.47')" 'WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1'
{ two; policy "$policies" ChannelSearchKind '*' 0; } | fixture env-preference-after-kind
case_ user-policy medium "$(module 'canary\146.0.1.0')"
{ two; policy "$user_policies" ReleaseChannels "$probe_exe" 3; } | fixture user-policy
case_ user-policy-after-machine medium "$(module 'user\145.0.3800.47')"
{ two; policy "$policies" ReleaseChannels '*' 0; policy "$user_policies" ReleaseChannels "$probe_exe" 3; } |
  fixture user-policy-after-machine
case_ elevated high "$(entry 0 'C:\policy profile')"$'\n'"$(module 'user\145.0.3800.47')" \
  'WEBVIEW2_CHANNEL_SEARCH_KIND=1' 'WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\fixed' 'WEBVIEW2_USER_DATA_FOLDER=C:\env profile'
{ two; policy "$user_policies" ReleaseChannels "$probe_exe" 3
  policy "$policies" UserDataFolder "$probe_exe" 'C:\policy profile'; } | fixture elevated
# How the values are read (the "policy values" cases above).
# expandable_policy <setting> <value name> <text>: a policy value stored as REG_EXPAND_SZ
expandable_policy() {
  printf '[%s\\%s]\n"%s"=hex(2):%s00\n' "$policies" "$1" "$2" \
    "$(printf '%s' "$3" | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//')"
}
case_ expandable-fixed-folder high "$(entry 1 'C:\profile')"$'\n'"$(module fixed)"
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; expandable_policy BrowserExecutableFolder '*' '%SystemDrive%\fixed'; } |
  fixture expandable-fixed-folder
case_ expandable-user-data high "$(entry 0 'C:\expanded profile')"
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'
  expandable_policy UserDataFolder "$probe_exe" '%SystemDrive%\expanded profile'; } | fixture expandable-user-data
n=0
for text in 01 +1 1x -1; do
  n=$((n + 1))
  expected="$(module 'canary\146.0.1.0')"
  [ "$text" != -1 ] || expected="$(module 'user\145.0.3800.47')"
  case_ "search-kind-$n" high "$expected"
  { two; policy "$policies" ChannelSearchKind '*' "$text"; } | fixture "search-kind-$n"
  case_ "preference-$n" high "$expected"
  { two; policy "$policies" ReleaseChannelPreference '*' "$text"; } | fixture "preference-$n"
done
case_ env-no-channel medium missing 'WEBVIEW2_RELEASE_CHANNELS=4'
two | fixture env-no-channel
case_ no-channel high missing
{ two; policy "$policies" ReleaseChannels '*' ','; } | fixture no-channel
case_ channel-empty-entry high "$(module 'canary\146.0.1.0')"
{ two; policy "$policies" ReleaseChannels '*' '3,'; } | fixture channel-empty-entry
case_ channel-past-canary high "$(module 'canary\146.0.1.0')"
{ two; policy "$policies" ReleaseChannels '*' '3 ,4'; } | fixture channel-past-canary
case_ channel-signed high "$(module 'user\145.0.3800.47')"
{ two; policy "$policies" ReleaseChannels '*' '+3'; policy "$policies" ChannelSearchKind '*' 1; } | fixture channel-signed
case_ forward-slashes high missing
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; policy "$policies" BrowserExecutableFolder '*' 'C:/fixed'; } |
  fixture forward-slashes
case_ env-forward-slashes medium missing 'WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:/fixed'
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; } | fixture env-forward-slashes
case_ forward-slashes-user-data high "$(entry 0 'C:/slashed profile')"
{ installed HKCU "$stable" 'C:\user\145.0.3800.47'; policy "$policies" UserDataFolder "$probe_exe" 'C:/slashed profile'; } |
  fixture forward-slashes-user-data
# Every case starts from no records and no policies.
printf 'REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\EdgeUpdate]\n[-HKEY_LOCAL_MACHINE\\Software\\Microsoft\\EdgeUpdate]\n[-HKEY_CURRENT_USER\\Software\\Microsoft\\EdgeUpdate]\n[-%s]\n[-%s]\n' \
  "$policies" "$user_policies" > "$work/clear.reg"

for folder in machine/145.0.3800.47 user/145.0.3800.47 canary/146.0.1.0 old/86.0.615.99 old/86.0.616.0 fixed \
  probe/runtime; do
  mkdir -p "$drive/$folder/EBWebView/x64"
  cp "$engine" "$drive/$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
done
# The probe runs from the prefix, so that a relative runtime folder is taken from its folder there.
cp "$probe" "$drive/probe/$probe_exe"

cat > "$work/run.sh" <<'INNER'
set -u
probe="$1" sdk_loader="$2" work="$3"
shift 3
wineboot -i >/dev/null 2>&1 || true
# A Unix path as Wine's Z: drive names it, worked out here rather than by a winepath process per file.
w() { local path="${1//\//\\}"; printf 'Z:%s' "$path"; }
for name in "$@"; do
  wine regedit /S "$(w "$work/clear.reg")" >/dev/null 2>&1
  wine regedit /S "$(w "$work/$name.reg")" >/dev/null 2>&1
  mapfile -t assignments < <(grep . "$work/$name.env" || true)
  level=()
  [ "$(cat "$work/$name.level")" = high ] || level=(medium)
  for loader in sdk own; do
    which=own
    [ $loader = own ] || which="$(w "$sdk_loader")"
    QUARVEL_TEST_RUNTIME_LOG="$(w "$work/$name.$loader.log")" env "${assignments[@]}" \
      timeout 60 wine "$probe" "$which" '' 'C:\profile' "${level[@]}" > "$work/$name.$loader.out" 2>&1
  done
done
wineserver -w || true
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/run.sh" "$drive/probe/$probe_exe" "$sdk_loader" "$work" \
  "${cases[@]}"

# What one loader found: the probe's lines and the runtime's log (none when no runtime was entered).
found() { sed 's/\r$//' "$work/$1.$2.out"; [ ! -f "$work/$1.$2.log" ] || cat "$work/$1.$2.log"; }
for name in "${cases[@]}"; do
  found "$name" own > "$work/$name.own"
  expected="$(cat "$work/$name.expected")"
  if [ "$expected" = missing ]; then
    grep -qx 'version 0x80070002 ' "$work/$name.own" && grep -qx 'create 0x80070002' "$work/$name.own" ||
      { cat "$work/$name.own" >&2; fail "$name: the program's loader found a runtime"; }
  else
    while read -r line; do
      grep -qxF -- "$line" "$work/$name.own" || { cat "$work/$name.own" >&2; fail "$name: expected '$line'"; }
    done < "$work/$name.expected"
    grep -qx 'created 0x00000000 environment' "$work/$name.own" || { cat "$work/$name.own" >&2; fail "$name: no environment"; }
  fi
  found "$name" sdk > "$work/$name.sdk"
  diff "$work/$name.sdk" "$work/$name.own" >&2 ||
    fail "$name: the program's loader differs from Microsoft's (< Microsoft's, > the program's)"
  echo "$name ($(grep -h . "$work/$name.level" "$work/$name.env" | paste -sd " ")): both loaders: $(head -1 "$work/$name.own"); $(tr '\n' ' ' < "$work/$name.expected")"
done
