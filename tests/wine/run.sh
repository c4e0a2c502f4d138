#!/usr/bin/env bash
# Runs a Windows test program under Wine in the given prefix (made on first use), on a virtual display.
# usage: run.sh <prefix folder> <program.exe> [arguments...]
set -euo pipefail
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
exec xvfb-run -a -s "-screen 0 1280x1024x24" wine "$@"
