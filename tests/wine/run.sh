#!/usr/bin/env bash
# Runs a Windows test program under Wine in the given prefix (made on first use), on a virtual display.
# usage: run.sh <prefix folder> <program.exe> [arguments...]
set -euo pipefail
prefix="$1"
shift
# The prefix is shared with the installer's test; Wine's menu builder stays off, as there, so making the prefix
# writes no menu folders or file associations into the user's home folder.
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$prefix"
exec xvfb-run -a -s "-screen 0 1280x1024x24" wine "$@"
