#!/usr/bin/env bash
# Permission prompts in the real engine, on the virtual display's own session bus with a stand-in for the desktop's
# notification service, in one profile across three starts of the program: the first answers the prompts (Allow
# for site A, whose notification then reaches the stand-in and whose click raises the window; Block for site B), the
# second finds both answers kept without a prompt, and the third, with the decisions file damaged, asks again and
# keeps the damaged file aside.
# usage: permission_e2e.sh <quarvel_permission_probe> <quarvel_notification_stand_in>
set -euo pipefail
if [ "${1:-}" != --on-bus ]; then
  probe="$1" stand_in="$2"
  shift 2
  export QUARVEL_PERMISSION_PROBE="$probe" QUARVEL_NOTIFICATION_STAND_IN="$stand_in"
fi
probe="$QUARVEL_PERMISSION_PROBE" stand_in="$QUARVEL_NOTIFICATION_STAND_IN"
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Inside the virtual display, on its own session bus: the stand-in takes its name there, then the probe runs.
if [ "${1:-}" = --on-bus ]; then
  shift
  work="$1" story="$2"
  "$stand_in" "$work/notify.jsonl" &
  service=$!
  trap 'kill "$service" 2>/dev/null || true' EXIT
  gdbus wait --session --timeout 10 org.freedesktop.Notifications || fail "the stand-in did not take its name"
  "$probe" "$story" "$work"
  exit
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1
profile="$XDG_DATA_HOME/io.pelmarox.quarvel"

run() {  # run <story>
  timeout 60 "$root/scripts/virtual-display.sh" "$0" --on-bus "$work" "$1" >"$work/$1.out" 2>"$work/$1.err" ||
    fail "$1: $(grep '^probe:\|^FAIL' "$work/$1.err" || tail -5 "$work/$1.err")"
  echo "$1: $(tail -1 "$work/$1.out")"
}

run first
ports=($(cat "$work/ports"))
kept=$(cat "$profile/permissions.json")
for line in "\"allow\",\"origin\":\"http://127.0.0.1:${ports[0]}\",\"permission\":\"notifications\"" \
            "\"block\",\"origin\":\"http://127.0.0.1:${ports[1]}\",\"permission\":\"notifications\"" \
            "\"block\",\"origin\":\"http://127.0.0.1:${ports[1]}\",\"permission\":\"geolocation\""; do
  grep -qF "{\"decision\":$line}" <<<"$kept" || fail "the profile lacks $line: $kept"
done
[ "$(grep -c '"decision":' <<<"$kept")" = 3 ] || fail "the profile keeps more: $kept"
grep -q '"summary":"Hello from A"' "$work/notify.jsonl" || fail "no notification reached the service"

run again

echo '{"version": 1, "decisions": [' > "$profile/permissions.json"
run broken
grep -q "cannot be read" "$work/broken.err" || fail "the damaged file was not reported: $(cat "$work/broken.err")"
[ "$(cat "$profile/permissions.json.broken")" = '{"version": 1, "decisions": [' ] || fail "the damaged file was not kept"
grep -q "\"allow\",\"origin\":\"http://127.0.0.1:${ports[0]}\"" "$profile/permissions.json" ||
  fail "the new decision was not kept: $(cat "$profile/permissions.json")"
echo "permissions: kept across starts, the damaged file kept aside"
