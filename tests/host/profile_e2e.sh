#!/usr/bin/env bash
# What a page keeps outlives the program, in its profile and nowhere else: the profile probe writes cookies, local
# storage, IndexedDB, the Cache API and a service worker, the program ends (by its close button, by SIGTERM, after
# its web process was killed), and a new start of the program reads them back: all but the session cookie.
# usage: profile_e2e.sh <quarvel_profile_probe>
set -euo pipefail
probe="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
# The engine's helper processes may outlive the program by a moment, still writing their caches.
trap 'for _ in $(seq 50); do rm -rf "$work" 2>/dev/null && break; sleep 0.1; done' EXIT

# Only the program sees its home: the window manager keeps its own files elsewhere.
run() {  # run <output> <probe arguments...>
  local out="$1"
  shift
  timeout 90 "$root/scripts/virtual-display.sh" env HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" "$probe" "$@" >"$out" 2>"$out.err" ||
    fail "the probe ($*) failed: $(tail -5 "$out.err")"
}

kept='{"cookies":"kept=yes","localStorage":"yes","indexedDB":"yes","cache":"yes","serviceWorkers":1}'
port=0
for end in close term crash; do
  home="$work/home-$end"
  profile="$home/.local/share/io.pelmarox.quarvel"
  mkdir -p "$home"
  run "$work/write" "$port" write "$end"
  port=$(awk '$1 == "port" { print $2; exit }' "$work/write")
  grep -qx written "$work/write" || fail "$end: the page did not write: $(cat "$work/write")"
  if [ "$end" = crash ]; then
    # Read again in the same run, once the page is back after its web process died.
    after=$(tail -1 "$work/write")
    [ "$after" = '{"cookies":"kept=yes; session=yes","localStorage":"yes","indexedDB":"yes","cache":"yes","serviceWorkers":1}' ] ||
      fail "crash: after the web process died the page found $after"
  fi
  [ -s "$profile/cookies.sqlite" ] || fail "$end: no cookie store in the profile"
  run "$work/read" "$port" read
  found=$(tail -1 "$work/read")
  [ "$found" = "$kept" ] || fail "$end: the next start found $found, expected $kept"
  echo "$end: the next start found $found"
done

# Every store the engine keeps is under the profile's two folders. The spelling checker's own word lists are the
# user's, shared by every program that checks spelling, where the desktop keeps them.
for home in "$work"/home-*; do
  stray=$(cd "$home" && find . -type f ! -path './.local/share/io.pelmarox.quarvel/*' ! -path './.cache/io.pelmarox.quarvel/*' \
    ! -path './.cache/mesa_shader_cache*' ! -path './.cache/fontconfig/*' ! -path './.cache/dconf/*' \
    ! -path './.config/enchant/*' | head -5)
  [ -z "$stray" ] || fail "files outside the profile: $stray"
done
echo "profile: every store under the profile's data and cache folders"
