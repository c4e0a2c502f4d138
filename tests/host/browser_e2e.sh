#!/usr/bin/env bash
# Runs the browser probe on a virtual display, with the user's download folder set through the XDG user
# directories and stand-in handlers for "Open folder" and a text file's "Open", then looks at the window's
# snapshots: the download bar at the foot of the window, light text on its dark ground, a bounded height with 300
# rows and the page's own control above it.
# With "diskfull" alone the download folder is a tmpfs of 1 MB (mounting needs root; the test is skipped, status 77,
# only when the mount itself fails), and the probe's download fails on it saying so.
# usage: browser_e2e.sh <quarvel_browser_probe> [parts of the probe: keys downloads sound | diskfull]
set -euo pipefail
probe="$1"
shift
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
downloads="$work/Saved files"
cleanup() {
  [ -z "${QUARVEL_KEEP_SHOTS:-}" ] || cp -r "$work/shots" "$QUARVEL_KEEP_SHOTS"
  if mountpoint -q "$downloads" 2>/dev/null; then
    # The engine's network process may take a moment to let go of its files there.
    for _ in $(seq 50); do umount "$downloads" 2>/dev/null && break; sleep 0.1; done
    if mountpoint -q "$downloads"; then umount -l "$downloads"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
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
cat > "$XDG_DATA_HOME/applications/file-stand-in.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=File stand-in
Exec=sh -c 'echo "\$1" > "$work/opened-file"' sh %f
MimeType=text/plain;
DESKTOP
printf '[Default Applications]\ninode/directory=folder-stand-in.desktop\ntext/plain=file-stand-in.desktop\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"

if [ "${1:-}" = diskfull ]; then
  mkdir -p "$downloads"
  if ! mount -t tmpfs -o size=1m tmpfs "$downloads" 2>"$work/mount"; then
    echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount")); the full disk is not tested" >&2
    exit 77
  fi
fi
"$root/scripts/virtual-display.sh" "$probe" "$downloads" "$work/shots" "$@" || fail "the probe failed"
[ $# -eq 0 ] || exit 0  # the snapshots and the folder are looked at after a whole run

# The stand-in file manager runs on its own; it has written its line within moments of the click.
for _ in $(seq 100); do [ -s "$work/opened" ] && break; sleep 0.1; done
opened="$(cat "$work/opened" 2>/dev/null || true)"
[ "$opened" = "$downloads" ] || fail "\"Open folder\" opened '$opened'"
echo "open folder: $downloads"
for _ in $(seq 100); do [ -s "$work/opened-file" ] && break; sleep 0.1; done
opened="$(cat "$work/opened-file" 2>/dev/null || true)"
[ "$opened" = "$downloads/report.txt" ] || fail "\"Open\" opened '$opened'"
echo "open: $opened"

for shot in running ended many; do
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
  awk -v a="$accent" 'BEGIN { exit !(a > 0.004) }' || fail "$shot: no progress bar in the bar's last row ($accent)"
  echo "$shot: ${width}x${height}, the bar at the foot, its last row with light text ($bright) and progress ($accent)"
done

# With 300 rows the bar keeps to its room: its ground, from the foot up, is at most 200 px high, its buttons are on
# it at the right, and the page's own control (#ffcc00) shows right above it.
file="$work/shots/many.png"
read -r width height < <(convert "$file" -format '%w %h\n' info:)
column=$(convert "$file" -crop "1x${height}+2+0" +repage -depth 8 txt:- | awk -F'[ ,:]+' 'NR > 1 { print $2, $0 }' |
         grep -o '^[0-9]* .*#[0-9A-F]\{6\}' | awk '{ print $1, $NF }')
bar=$(echo "$column" | awk -v h="$height" '{ c[$1] = $2 } END { n = 0; for (y = h - 1; y >= 0 && c[y] == "#1C1C26"; --y) ++n; print n }')
[ "$bar" -gt 40 ] && [ "$bar" -le 200 ] || fail "many: the bar's ground is $bar px high"
above=$(convert "$file" -format "%[hex:p{200,$((height - bar - 10))}]" info:)
[ "${above:0:6}" = FFCC00 ] || fail "many: the page's control is not right above the bar (#$above)"
buttons=$(convert "$file" -crop "320x${bar}+$((width - 320))+$((height - bar))" +repage -fill white -fuzz 2% \
          -opaque '#2c2c3c' -fill black +opaque white -colorspace Gray -format '%[fx:mean]' info:)
awk -v b="$buttons" 'BEGIN { exit !(b > 0.05) }' || fail "many: no buttons on the bar at the right ($buttons)"
echo "many: the bar is $bar px high, the page's control above it, its buttons at the right ($buttons)"

# The question about automatic downloads: a bar of the same ground at the window's foot, with its two buttons.
file="$work/shots/question.png"
ground=$(convert "$file" -format '%[hex:p{2,'$((height - 3))'}]' info:)
[ "${ground:0:6}" = 1C1C26 ] || fail "question: the foot of the window is #$ground, not the question's ground"
echo "question: asked at the foot of the window"
