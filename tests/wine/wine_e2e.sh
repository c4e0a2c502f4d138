#!/usr/bin/env bash
# The Windows build under Wine, in a throwaway prefix, on a virtual display:
#   1. the executable's resources (icon group, version block, side-by-side manifest);
#   2. two starts without a web view runtime: the profile folder, the dialog's texts, OK, the fail-fast exit and
#      the report on standard error;
#   3. starts with a runtime folder named by the BrowserExecutableFolder policy, then with a runtime registered for
#      the user, neither holding a runtime's engine library: not a runtime, so the dialog again (webview_e2e.sh
#      starts the web view on the test runtime);
#   4. the window probe at 100 % and at 150 %: the "Quarvel" window, centred (at 150 % partly off this screen),
#      1280x800 / 1920x1200 physical, never below 380x600 logical, its icon, background, drops and theme, closed
#      with exit 0.
# usage: wine_e2e.sh <quarvel.exe> <window_probe.exe> <dialog_reader.exe> <prefix folder>
set -euo pipefail
exe="$1" probe="$2" reader="$3" prefix="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect <file> <fixed line>
  grep -qxF -- "$2" "$1" || { echo "--- $1:" >&2; cat "$1" >&2; fail "expected the line '$2'"; }
}

# ---- 1. Resources
wrestool -l "$exe" > "$work/resources"
grep -q -- '--type=14 --name=32512 ' "$work/resources" || fail "no icon group 32512"
wrestool -x --type=14 --name=32512 "$exe" -o "$work/group.ico"
icotool -l "$work/group.ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2x\3/' \
  > "$work/sizes"
[ "$(tr '\n' ' ' < "$work/sizes")" = "16x16x32 24x24x32 32x32x32 48x48x32 64x64x32 256x256x32 " ] ||
  fail "icon sizes: $(tr '\n' ' ' < "$work/sizes")"
for n in 1 2 3 4 5 6; do  # every image stored as PNG
  wrestool -x --raw --type=3 --name=$n "$exe" | head -c 8 | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
    fail "icon image $n is not PNG"
done
x86_64-w64-mingw32-windres -i "$exe" -O rc -o "$work/resources.rc"
for line in 'FILEVERSION 1, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' 'FILETYPE 0x1' \
  'VALUE "FileDescription", "Quarvel"' 'VALUE "ProductName", "Quarvel"' 'VALUE "FileVersion", "1.0.0"' \
  'VALUE "ProductVersion", "1.0.0"'; do
  grep -qF -- "$line" "$work/resources.rc" || fail "version block lacks: $line"
done
grep -qE 'VALUE "CompanyName", "[^"]+"' "$work/resources.rc" || fail "no company name"
grep -qE 'VALUE "LegalCopyright", "[^"]+"' "$work/resources.rc" || fail "no legal notice"
wrestool -x --raw --type=24 --name=1 "$exe" > "$work/manifest.xml"
grep -q 'name="Microsoft.Windows.Common-Controls"' "$work/manifest.xml" || fail "manifest: no common controls"
grep -q 'version="6.0.0.0"' "$work/manifest.xml" || fail "manifest: not version 6.0.0.0"
! grep -qi 'dpiAware\|requestedExecutionLevel' "$work/manifest.xml" || fail "manifest declares more than it should"
echo "resources: icon group 32512 (6 PNG images), version block, common controls 6.0.0.0"

# The executable: 64-bit, GUI subsystem, 1 MiB main stack, and nothing but the system's own libraries.
x86_64-w64-mingw32-objdump -p "$exe" > "$work/headers"
grep -qP '^Magic\t+020b\t\(PE32\+\)' "$work/headers" || fail "not a 64-bit executable"
grep -qP '^Subsystem\t+00000002\t\(Windows GUI\)' "$work/headers" || fail "not a GUI-subsystem executable"
grep -qP '^SizeOfStackReserve\t+0+100000$' "$work/headers" || fail "the main stack is not 1 MiB"
imports="$(sed -n 's/^\tDLL Name: //p' "$work/headers" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
[ "$imports" = "advapi32.dll comctl32.dll dwmapi.dll gdi32.dll kernel32.dll msvcrt.dll normaliz.dll ole32.dll shell32.dll user32.dll version.dll " ] ||
  fail "imports beyond the system's libraries: $imports"
echo "executable: PE32+, GUI subsystem, 1 MiB main stack, imports $imports"

# ---- 2. to 4. Under Wine
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
rm -rf "$prefix"  # throwaway: every run starts from a new prefix, so the first start is a first start
mkdir -p "$prefix"
cat > "$work/run.sh" <<'INNER'
set -u
exe="$1" probe="$2" reader="$3" work="$4"
wineboot -i >/dev/null 2>&1 || true
for start in 1 2; do
  wine "$reader" "$(winepath -w "$exe")" > "$work/dialog$start" 2> "$work/stderr$start" || true
done
# The dialog's link opened from the keyboard (Tab to it, Enter), the thread's COM and shell calls traced; Esc ends it.
WINEDEBUG=-all,trace+ole,trace+exec timeout 60 wine "$exe" > /dev/null 2> "$work/link.trace" &
link=$!
for _ in $(seq 300); do dialog="$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -1)"; [ -n "$dialog" ] && break; sleep 0.1; done
sleep 0.5  # let it finish laying out
xdotool key --window "$dialog" Tab Return
for _ in $(seq 100); do grep -aq 'trace:exec:ShellExecuteW' "$work/link.trace" && break; sleep 0.1; done
xdotool key --window "$dialog" Escape
wait $link
LC_ALL=C.UTF-8 wine "$probe" 'C:\a b\' 'x"y' 'été' > "$work/probe" 2> "$work/probe.err"
echo $? > "$work/probe.status"
# At 150 % (144 DPI) the window is larger than this 1920x1080 screen's work area.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
LC_ALL=de_DE.UTF-8 wine "$probe" > "$work/probe150" 2> "$work/probe150.err"  # and a German user
echo $? > "$work/probe150.status"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wineserver -w
# A runtime folder named by the machine's policy, and a runtime registered for this user, neither with the
# runtime's engine library: no runtime is found.
mkdir -p "$WINEPREFIX/drive_c/runtime" && : > "$WINEPREFIX/drive_c/runtime/msedgewebview2.exe"
policy='HKLM\Software\Policies\Microsoft\Edge\WebView2\BrowserExecutableFolder'
wine reg add "$policy" /v quarvel.exe /d 'C:\runtime' /f >/dev/null 2>&1
wine "$reader" "$(winepath -w "$exe")" > "$work/dialog-folder" 2>&1
wine reg delete "$policy" /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v EBWebView /d 'C:\nowhere\120.0.2210.91' /f >/dev/null 2>&1
wine "$reader" "$(winepath -w "$exe")" > "$work/dialog-registered" 2>&1
wineserver -w || true
INNER
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/run.sh" "$exe" "$probe" "$reader" "$work"
sed -i 's/\r$//' "$work"/dialog* "$work"/stderr* "$work"/probe "$work"/probe150  # text-mode line ends

folder="$(ls -d "$prefix"/drive_c/users/*/AppData/Local/io.pelmarox.quarvel 2>/dev/null || true)"
[ -n "$folder" ] && [ -d "$folder" ] || fail "the user data folder was not created"
for start in 1 2; do
  d="$work/dialog$start"
  expect "$d" "title: Error"
  expect "$d" "class: #32770"
  expect "$d" "control Button: OK"
  grep -qF 'control SysLink: Could not find the WebView2 Runtime.' "$d" || fail "start $start: dialog text"
  # The content, exactly: the lines after the link control's name up to the button.
  sed -n '/^control SysLink: /,/^control Button: /p' "$d" | sed '$d' | sed 's/^control SysLink: //' > "$work/content$start"
  printf '%s\n' "Could not find the WebView2 Runtime." "" \
    "Make sure it is installed or download it from <A HREF=\"https://go.microsoft.com/fwlink/p/?LinkId=2124703\">https://go.microsoft.com/fwlink/p/?LinkId=2124703</A>" \
    "" "You may have it installed on another user account, but it is not available for this one." "" \
    > "$work/expected-content"
  diff "$work/expected-content" "$work/content$start" >&2 || fail "start $start: the dialog's content differs"
  expect "$d" "exit 0xc0000409"  # the fail-fast status
  grep -qF "Failed to setup app: Could not find the webview runtime, make sure it is installed" "$work/stderr$start" ||
    { cat "$work/stderr$start" >&2; fail "start $start: no fatal report"; }
  grep -qF "fatal error in thread 'main'" "$work/stderr$start" || fail "start $start: the report names no thread"
  grep -qE "^fatal error in thread 'main' \(id [0-9]+\) at src/[a-z0-9_/]+\.cpp:[0-9]+:[0-9]+:" "$work/stderr$start" ||
    { cat "$work/stderr$start" >&2; fail "start $start: the report does not name its source file within the tree"; }
done
echo "missing runtime: folder created and reused, dialog shown twice, fail-fast 0xc0000409, report on stderr"
# ShellExecuteW may hand the link to COM-based shell extensions, so the program's thread is in a single-threaded
# apartment of its own making (apartment-threaded, no OLE1 DDE: 0x6) when it calls it, not in one that Wine's
# input method happens to make.
grep -aF 'SHELL_execute mask=' "$work/link.trace" | grep -qF 'file=L"https://go.microsoft.com/fwlink/p/?LinkId=2124703"' ||
  fail "the dialog's link was not opened with ShellExecuteW"
awk '/trace:exec:ShellExecuteW/ && !done { tid = substr($0, 1, 4); done = 1; print (com[tid] ? "in COM" : "outside COM") }
     /trace:ole:CoInitializeEx 0000000000000000, 0x6$/ { com[substr($0, 1, 4)] = 1 }
     /trace:ole:CoUninitialize $/ { com[substr($0, 1, 4)] = 0 }' "$work/link.trace" | grep -qx 'in COM' ||
  fail "ShellExecuteW ran before the program initialised COM"
echo "the dialog's link: opened with ShellExecuteW once COM is initialised"

for d in "$work/dialog-folder" "$work/dialog-registered"; do
  expect "$d" "title: Error"
  expect "$d" "exit 0xc0000409"
done
echo "a runtime folder or record without the runtime's engine library: the dialog, fail-fast"

# checkProbe <output> <status file> <client width> <height> <minimum width> <height> <icon size>
checkProbe() {
  local p="$1" width="$3" height="$4"
  [ "$(cat "$2")" = 0 ] || { cat "$p" >&2; fail "the probe exited with $(cat "$2")"; }
  expect "$p" "title Quarvel"
  expect "$p" "class Shell Window"
  expect "$p" "client $width $height"
  expect "$p" "small-icon 1"
  expect "$p" "icon $7 $7 blue 1 red 0"  # the system-size image of group 32512, its colours in order
  expect "$p" "pixel 101016"
  expect "$p" "resized main $5 $6"
  expect "$p" "shrunk-client $5 $6"
  expect "$p" 'drop main at 40 50: [C:\data\a b.txt] [C:\data\été.png]'  # files dropped on the window, in UTF-8
  expect "$p" "close-requested main"
  expect "$p" "destroyed main"
  # Centred on the primary work area, the frame included: x = left + (width - w - fw) / 2, y likewise (both
  # rounded toward zero, before the work area's start where it is too small).
  read -r _ fw fh < <(grep '^frame ' "$p")
  read -r _ wx wy ww wh < <(grep '^work ' "$p")
  read -r _ ox oy _ _ < <(grep '^outer ' "$p")
  [ "$ox" = $(( wx + (ww - width - fw) / 2 )) ] && [ "$oy" = $(( wy + (wh - (height + fh)) / 2 )) ] ||
    { cat "$p" >&2; fail "the window is at $ox,$oy, not centred"; }
  echo "window: Quarvel at $ox,$oy (work area ${ww}x${wh}, frame ${fw}/${fh}), client ${width}x${height}, minimum $5x$6, closed with 0"
}
checkProbe "$work/probe" "$work/probe.status" 1280 800 380 600 32
grep -qE '^arguments \[[^]]*quarvel_window_probe\.exe\] \[C:\\a b\\\] \[x"y\] \[été\]$' "$work/probe" ||
  { cat "$work/probe" >&2; fail "the command line was not split back into its arguments"; }
expect "$work/probe" "theme-changed main dark 1"
checkProbe "$work/probe150" "$work/probe150.status" 1920 1200 570 900 48
expect "$work/probe" "language en-US"  # the user's UI language, as the web view gets it
expect "$work/probe150" "language de-DE"
