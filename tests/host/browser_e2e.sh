#!/usr/bin/env bash
# Runs the browser probe on a virtual display, with the user's download folder set through the XDG user
# directories and a stand-in file manager for "Open folder", then looks at the window's snapshots: the download bar
# at the foot of the window, light text on its dark ground.
# usage: browser_e2e.sh <quarvel_browser_probe> [parts of the probe: keys downloads sound]
set -euo pipefail
probe="$1"
shift
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap '[ -z "${QUARVEL_KEEP_SHOTS:-}" ] || cp -r "$work/shots" "$QUARVEL_KEEP_SHOTS"; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
downloads="$work/Saved files"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$work/shots"
echo "XDG_DOWNLOAD_DIR=\"$downloads\"" > "$XDG_CONFIG_HOME/user-dirs.dirs"
# The folder handler writes down what it was asked to open.
cat > "$XDG_DATA_HOME/applications/folder-stand-in.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Folder stand-in
Exec=sh -c 'echo "\$1" > "$work/opened"' sh %f
MimeType=inode/directory;
DESKTOP
printf '[Default Applications]\ninode/directory=folder-stand-in.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

"$root/scripts/virtual-display.sh" "$probe" "$downloads" "$work/shots" "$@" || fail "the probe failed"
[ $# -eq 0 ] || exit 0  # the snapshots and the folder are looked at after a whole run

# The stand-in file manager runs on its own; it has written its line within moments of the click.
for _ in $(seq 100); do [ -s "$work/opened" ] && break; sleep 0.1; done
opened="$(cat "$work/opened" 2>/dev/null || true)"
[ "$opened" = "$downloads" ] || fail "\"Open folder\" opened '$opened'"
echo "open folder: $downloads"

for shot in running ended; do
  file="$work/shots/$shot.png"
  [ -f "$file" ] || fail "no snapshot $shot"
  read -r width height < <(convert "$file" -format '%w %h\n' info:)
  # The bar's ground at the foot of the window, and light text on it.
  ground=$(convert "$file" -format '%[hex:p{2,'$((height - 3))'}]' info:)
  [ "${ground:0:6}" = 1C1C26 ] || fail "$shot: the foot of the window is #$ground, not the bar's ground"
  # Its last row: the file's name and state in light text, and the progress bar's accent (#7c8cff).
  strip=(-gravity south -crop "${width}x34+0+0")
  bright=$(convert "$file" "${strip[@]}" -colorspace Gray -threshold 75% -format '%[fx:mean]' info:)
  awk -v b="$bright" 'BEGIN { exit !(b > 0.003 && b < 0.3) }' ||
    fail "$shot: light text covers $bright of the bar's last row"
  accent=$(convert "$file" "${strip[@]}" -fill white -fuzz 4% -opaque '#7c8cff' -fill black +opaque white \
           -colorspace Gray -threshold 50% -format '%[fx:mean]' info:)
  awk -v a="$accent" 'BEGIN { exit !(a > 0.01) }' || fail "$shot: no progress bar in the bar's last row ($accent)"
  echo "$shot: ${width}x${height}, the bar at the foot, its last row with light text ($bright) and progress ($accent)"
done
