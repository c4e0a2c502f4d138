#!/usr/bin/env bash
# Runs the WebDriver test against the real program on a virtual display, with a profile of its own.
# usage: webdriver_e2e.sh <node> <quarvel>
set -euo pipefail
node="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" QUARVEL_BINARY="$2"
command -v WebKitWebDriver >/dev/null || { echo "FAIL: WebKitWebDriver is not installed (webkit2gtk-driver)" >&2; exit 1; }
"$root/scripts/virtual-display.sh" "$node" --test "$root/tests/automation/webdriver.test.mjs"
# The session's end closed the window, and with it the program.
[ -d "$XDG_DATA_HOME/io.pelmarox.quarvel" ] || { echo "FAIL: the program made no profile folder" >&2; exit 1; }
