#!/usr/bin/env bash
# Links to other apps in the real engine: a stand-in mail app is the system's handler of mailto: (a desktop entry
# in the test's own XDG data folder, made the default in its mimeapps.list) and writes down each address it is
# started with; the probe clicks and types as a person would and checks that the app starts only once the prompt
# is accepted, with the address, and that a page cannot pile up prompts.
# usage: external_link_e2e.sh <quarvel_external_link_probe>
set -euo pipefail
probe="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat > "$XDG_DATA_HOME/applications/mail-stand-in.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Mail stand-in
Exec=sh -c 'echo "\$1" >> "$work/launched"' sh %u
MimeType=x-scheme-handler/mailto;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/mailto=mail-stand-in.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

timeout 60 "$root/scripts/virtual-display.sh" "$probe" "$work/launched" >"$work/out" 2>"$work/err" ||
  fail "$(grep '^probe:' "$work/err" || tail -5 "$work/err")"
echo "external links: $(tail -1 "$work/out")"
