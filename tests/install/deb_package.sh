#!/usr/bin/env bash
# The Debian package as a user's system would take it: lintian finds no error; its dependencies, computed from the
# shared libraries, cover every library the executable needs; the desktop entry and the AppStream metadata
# validate and name what the package holds (the executable, the icon at every size drawn and the scalable one); and
# unpacked into a throwaway root the program starts through its desktop entry, shows the "Quarvel" window with the
# entry's class and its icon, and closes.
# usage: deb_package.sh <package.deb> <work folder under the build tree>
set -euo pipefail
deb="$1" workroot="$2"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
id=io.pelmarox.quarvel
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package at $deb (run cpack first)"

if [ -z "${QUARVEL_E2E_ON_DISPLAY:-}" ]; then
  mkdir -p "$workroot"
  work="$(mktemp -d "$workroot/deb.XXXXXX")"
  trap 'rm -rf "$work"' EXIT

  # ---- The package itself
  lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 ||
    { cat "$work/lintian" >&2; fail "lintian reports errors"; }
  sed 's/^/lintian: /' "$work/lintian"
  depends="$(dpkg-deb -f "$deb" Depends)"
  [ -n "$depends" ] || fail "the package declares no dependencies"
  dpkg-deb -x "$deb" "$work/root"
  exe="$work/root/usr/bin/quarvel"
  [ -x "$exe" ] || fail "no executable at /usr/bin/quarvel"
  # Every shared library the executable needs comes from a package it depends on.
  for lib in $(objdump -p "$exe" | awk '$1 == "NEEDED" { print $2 }'); do
    path="$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ && !seen { print $NF; seen = 1 }')"
    [ -n "$path" ] || fail "$lib is not on this system"
    # The owning package, under the name the library is found by or its real file (merged /usr or not).
    owner="$({ dpkg -S "$path" || dpkg -S "$(realpath "$path")"; } 2>/dev/null | head -1 | cut -d: -f1 || true)"
    [ -n "$owner" ] || fail "no package owns $path"
    sed 's/, /\n/g; s/ ([^)]*)//g' <<<"$depends" | grep -qxF "$owner" ||
      fail "$lib comes from $owner, which the package does not depend on"
  done
  ! ldd "$exe" | grep -q 'not found' || fail "unresolved libraries: $(ldd "$exe" | grep 'not found')"
  # Hardened as built: full RELRO (a read-only relocation segment, bound at start), stack protection and fortified
  # library calls.
  segments="$(readelf -lW "$exe")" dynamic="$(readelf -dW "$exe")" symbols="$(readelf --dyn-syms -W "$exe")"
  grep -q GNU_RELRO <<<"$segments" || fail "the executable has no read-only relocation segment"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "the executable is not bound at start (-z now)"
  grep -q __stack_chk_fail <<<"$symbols" || fail "the executable has no stack protection"
  grep -Eq '__[a-z0-9_]+_chk@' <<<"$symbols" || fail "the executable calls no fortified functions"
  [ -z "$(find "$work/root" -type f -perm /022)" ] || fail "files writable by others: $(find "$work/root" -type f -perm /022)"

  # ---- Desktop entry, icons, metadata
  entry="$work/root/usr/share/applications/$id.desktop"
  metainfo="$work/root/usr/share/metainfo/$id.metainfo.xml"
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  appstreamcli validate --no-net --explain "$metainfo" || fail "the AppStream metadata does not validate"
  key() { sed -n "s/^$1=//p" "$entry"; }
  [ "$(key Name)" = Quarvel ] || fail "the entry's name is '$(key Name)'"
  [ "$(key Exec)" = quarvel ] || fail "the entry starts '$(key Exec)'"
  [ "$(key Icon)" = "$id" ] && [ "$(key StartupWMClass)" = "$id" ] || fail "the entry's icon or window class"
  [ -n "$(key Categories)" ] || fail "the entry has no categories"
  grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metadata: no launchable"
  grep -qF "<binary>quarvel</binary>" "$metainfo" || fail "metadata: no binary"
  grep -qF '<release version="1.0.0"' "$metainfo" || fail "metadata: no release 1.0.0"
  sizes=0
  for drawn in "$source_dir"/resources/icons/icon-*.png; do
    size="$(basename "$drawn" .png)"
    size="${size#icon-}"
    icon="$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
    cmp -s "$drawn" "$icon" || fail "the ${size}px icon is not installed as $icon"
    sizes=$((sizes + 1))
  done
  [ "$sizes" -ge 7 ] || fail "only $sizes icon sizes"
  cmp -s "$source_dir/resources/icons/quarvel.svg" "$work/root/usr/share/icons/hicolor/scalable/apps/$id.svg" ||
    fail "the scalable icon is not installed"
  echo "package: lintian without errors; depends on $depends; entry, metadata, $sizes icon sizes and a scalable icon"

  # ---- Started from the throwaway root
  QUARVEL_E2E_ON_DISPLAY=1 "$source_dir/scripts/virtual-display.sh" "$0" "$deb" "$work"
  exit 0
fi

# On the virtual display: "$2" is the work folder with the unpacked root.
work="$2" root="$2/root"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_DIRS="$root/usr/share:/usr/share" PATH="$root/usr/bin:$PATH"
trap '[ -z "${pid:-}" ] || kill "$pid" 2>/dev/null || true' EXIT
# The launcher starts what the entry names, found on PATH in the unpacked root, as a menu would.
gio launch "$root/usr/share/applications/$id.desktop" > "$work/launch" 2>&1 || fail "gio launch: $(cat "$work/launch")"
wid=""
for _ in $(seq 150); do
  wid=$(xdotool search --onlyvisible --name '^Quarvel$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no visible window titled Quarvel"
pid="$(xprop -id "$wid" _NET_WM_PID | sed 's/.*= //')"
[ "$(readlink "/proc/$pid/exe")" = "$root/usr/bin/quarvel" ] || fail "the window belongs to $(readlink "/proc/$pid/exe")"
class="$(xprop -id "$wid" WM_CLASS)"
[ "$class" = "WM_CLASS(STRING) = \"$id\", \"$id\"" ] || fail "window class: $class"
xprop -id "$wid" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "the window has no icon"
# The start page of this build is a loopback port nobody listens on: the window shows the offline page, white text
# on the dark background (a few thousandths of the client area at least 75 % white).
geometry() { xwininfo -id "$wid" | awk -v k="$1" -F: '$1 ~ k { gsub(/ /, "", $2); print $2 }'; }
area="$(geometry Width)x$(geometry Height)+$(geometry 'Absolute upper-left X')+$(geometry 'Absolute upper-left Y')"
bright=0
for _ in $(seq 50); do
  import -window root "$work/shot.png"
  bright=$(convert "$work/shot.png" -crop "$area" -colorspace Gray -threshold 75% -format '%[fx:mean]' info:)
  awk -v b="$bright" 'BEGIN { exit !(b > 0.0015 && b < 0.05) }' && break
  sleep 0.2
done
awk -v b="$bright" 'BEGIN { exit !(b > 0.0015 && b < 0.05) }' || fail "no readable text in the window ($bright bright)"
wmctrl -c Quarvel
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "the program did not end when its window was closed"
pid=""
[ -d "$XDG_DATA_HOME/$id" ] || fail "no profile folder under XDG_DATA_HOME"
echo "unpacked root: started through the desktop entry, window 'Quarvel' of class $id with its icon, the offline page readable ($bright bright), closed"
