#!/usr/bin/env bash
# The Windows installer under Wine, as a user without administrator rights would run it: a silent install puts
# quarvel.exe under the user's local programs folder, a Start menu shortcut to it and an uninstall entry for the
# current user; the installed program starts (without a web view runtime under Wine it shows the missing-runtime
# dialog, read by the dialog reader); a silent uninstall removes the program, the shortcut and the entry and leaves
# the user data folder with what is in it.
# usage: nsis_installer.sh <setup.exe> <quarvel.exe it carries> <dialog_reader.exe> <prefix folder>
set -euo pipefail
setup="$1" exe="$2" reader="$3" prefix="$4"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -z "${QUARVEL_ON_DISPLAY:-}" ]; then
  [ -f "$setup" ] || fail "no installer at $setup"
  mkdir -p "$prefix"
  # The prefix is kept between runs (a new one costs a long first start). Wine's menu builder stays off, so the
  # Start menu shortcut is not mirrored into the desktop's menus and icons: nothing is written into the user's home
  # folder. Wine runs with a home folder of the test's own, which must stay without menu entries and icons.
  home="$prefix.home"
  rm -rf "$home"
  mkdir -p "$home"
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
  export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  QUARVEL_ON_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\io.pelmarox.quarvel'
winpath() { wine cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
local_w="$(winpath '%LOCALAPPDATA%')"
programs_w="$(winpath '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs"
local_u="$(winepath -u "$local_w")" programs_u="$(winepath -u "$programs_w")"
local_u="${local_u%/}" programs_u="${programs_u%/}"
[ -d "$local_u" ] && [ -n "$local_w" ] || fail "no local application data folder in the prefix ($local_w)"
install_u="$local_u/Programs/Quarvel" install_w="$local_w\\Programs\\Quarvel"
data_u="$local_u/io.pelmarox.quarvel"
link_u="$programs_u/Quarvel.lnk"

# What an earlier run may have left: a clean user to start with.
wine reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$install_u" "$data_u" "$link_u"

# ---- Silent install
wine "$setup" /S || fail "the silent install ended with $?"
wineserver -w
cmp -s "$exe" "$install_u/quarvel.exe" || fail "quarvel.exe is not installed under $install_w"
[ -f "$install_u/uninstall.exe" ] || fail "no uninstaller"
[ -f "$link_u" ] || fail "no Start menu shortcut at $link_u"
strings -el "$link_u" | grep -qiF 'Programs\Quarvel\quarvel.exe' || fail "the shortcut does not lead to the program"
wine reg query "$key" 2>/dev/null | tr -d '\r' > "$prefix/uninstall-entry.txt" || fail "no uninstall entry for the user"
value() { awk -v n="$1" '$1 == n { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }' "$prefix/uninstall-entry.txt"; }
[ "$(value DisplayName)" = Quarvel ] && [ "$(value DisplayVersion)" = 1.0.0 ] ||
  { cat "$prefix/uninstall-entry.txt" >&2; fail "the entry's name or version"; }
[ "$(value UninstallString)" = "\"$install_w\\uninstall.exe\"" ] || fail "UninstallString: $(value UninstallString)"
[ "$(value QuietUninstallString)" = "\"$install_w\\uninstall.exe\" /S" ] || fail "QuietUninstallString"
[ "$(value InstallLocation)" = "$install_w" ] || fail "InstallLocation: $(value InstallLocation)"
[ -n "$(value Publisher)" ] || fail "no publisher"
rm -f "$prefix/uninstall-entry.txt"
echo "install: $install_w\\quarvel.exe, uninstall.exe, Start menu shortcut, uninstall entry for the user"
# The desktop's menus saw nothing of it (what Wine's menu builder writes: entries, menus, folders, icons).
for path in .local/share/applications .local/share/desktop-directories .local/share/icons .local/share/mime \
  .config/menus; do
  [ ! -e "$HOME/$path" ] || fail "Wine wrote into the home folder: $(find "$HOME/$path" | head -5)"
done

# ---- The installed program starts: the missing-runtime dialog, OK, the fail-fast exit
wine "$reader" "$install_w\\quarvel.exe" 2>/dev/null | tr -d '\r' > "$prefix/dialog.txt" || true
grep -qxF "title: Error" "$prefix/dialog.txt" &&
  grep -qF "control SysLink: Could not find the WebView2 Runtime." "$prefix/dialog.txt" &&
  grep -qxF "exit 0xc0000409" "$prefix/dialog.txt" || { cat "$prefix/dialog.txt" >&2; fail "no missing-runtime dialog"; }
rm -f "$prefix/dialog.txt"
[ -d "$data_u" ] || fail "the installed program made no user data folder"
echo kept > "$data_u/user-file"
echo "installed program: missing-runtime dialog, user data folder"

# ---- Silent uninstall (the uninstaller finishes from a copy of itself: wait for every process)
wine "$install_u/uninstall.exe" /S || fail "the silent uninstall ended with $?"
wineserver -w
[ ! -e "$install_u" ] || fail "the program folder is still there: $(ls -A "$install_u")"
[ ! -e "$link_u" ] || fail "the shortcut is still there"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
[ "$(cat "$data_u/user-file" 2>/dev/null)" = kept ] || fail "the user data folder did not survive the uninstall"
rm -rf "$data_u"
echo "uninstall: program, shortcut and entry removed, user data kept"
