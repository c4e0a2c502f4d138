# Sourced by the end-to-end scripts: checks a snapshot of a page of the shell's own the way a person would look at
# it, the window's 1280 x 800 on its dark background with text on it bright enough to read (the engine's own error
# page, dark grey on that background, fails this). Needs `fail` from the sourcing script.
# usage: check_readable <snapshot.png> <label>; prints one line of what it found
check_readable() {
  local shot="$1" label="$2" width height corner bright
  [ -f "$shot" ] || fail "no snapshot of $label"
  read -r width height corner < <(convert "$shot" -format '%w %h %[hex:p{5,5}]\n' info:)
  [ "$width" = 1280 ] && [ "$height" = 800 ] || fail "$label: snapshot ${width}x${height}"
  [ "${corner:0:6}" = 101016 ] || fail "$label: background #$corner, expected #101016"
  # Text pixels: the share of the page at least 75 % white. A heading and a line of text cover a few thousandths.
  bright=$(convert "$shot" -colorspace Gray -threshold 75% -format '%[fx:mean]' info:)
  awk -v b="$bright" 'BEGIN { exit !(b > 0.0015 && b < 0.05) }' ||
    fail "$label: bright text covers $bright of the page: not readable on the background"
  echo "$label: ${width}x${height} on #$corner, bright text covers $bright"
}
