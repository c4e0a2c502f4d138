#!/usr/bin/env bash
# Runs the web view probe on a virtual display: the bridge and the local content origin in the real engine, from
# the offline page, from a remote page, a page closing itself, a web process that keeps dying, and pages that try to
# exhaust the shell (a flood of unanswered requests, a deeply nested message, a huge body, 100,000 calls at once),
# calls that carry what cannot be sent, on both paths, and posted messages too large to take or to read at once.
# The runs share one profile folder.
set -euo pipefail
probe="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
"$root/scripts/virtual-display.sh" bash -c '"$1" local && "$1" remote && "$1" posted && "$1" close && "$1" crash && "$1" flood && "$1" hostile && "$1" settle && "$1" settle-posted && "$1" oversized' probe "$probe"
