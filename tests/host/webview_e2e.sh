#!/usr/bin/env bash
# Runs the web view probe on a virtual display: the bridge and the local content origin in the real engine, from
# the offline page, from a remote page, and a page closing itself. The three runs share one profile folder.
set -euo pipefail
probe="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
"$root/scripts/virtual-display.sh" bash -c '"$1" local && "$1" remote && "$1" close && "$1" crash' probe "$probe"
