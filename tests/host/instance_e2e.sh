#!/usr/bin/env bash
# One process per profile, with the real binary and the instance probe on a virtual display (openbox), with the
# display's own session bus and without one:
#   - on the bus, a second start ends with 0 and the one window, minimised before, is shown again with the focus;
#   - 200 starts at once leave one process on the profile, whose store (local storage, IndexedDB) the next start
#     opens cleanly with everything the first wrote;
#   - without a bus, 200 starts at once are refused with the sentence naming the profile folder while the running
#     process goes on.
# usage: instance_e2e.sh <quarvel> <quarvel_instance_probe>
set -euo pipefail
quarvel="$1"
probe="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -z "${QUARVEL_E2E_ON_DISPLAY:-}" ]; then
  QUARVEL_E2E_ON_DISPLAY=1 exec "$root/scripts/virtual-display.sh" "$0" "$@"
fi
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "the virtual display has no session bus"
export NO_AT_BRIDGE=1  # no accessibility bus: the test's session bus serves the program alone
unset XDG_RUNTIME_DIR DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

windows() { xdotool search --onlyvisible --name '^Quarvel$' 2>/dev/null | wc -l; }
wait_for_window() {
  for _ in $(seq 300); do
    wid=$(xdotool search --onlyvisible --name '^Quarvel$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && return 0
    sleep 0.1
  done
  fail "no visible window titled Quarvel"
}
# The processes that have the profile's lock file open (/proc/<pid>/fd, proc(5)).
holders() {
  local lock="$XDG_DATA_HOME/io.pelmarox.quarvel/instance.lock" n=0 p
  for p in /proc/[0-9]*; do
    if ls -l "$p/fd" 2>/dev/null | grep -qF -- "-> $lock"; then n=$((n + 1)); fi
  done
  echo "$n"
}
close_and_wait() {  # <pid> <what>: closed through the window manager, ends with 0
  wmctrl -c Quarvel
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "$2 ended with $status on close"
}

# ---- On the bus: a second start brings the one window back. -------------------------------------------------
export XDG_DATA_HOME="$work/one"
"$quarvel" >"$work/first.out" 2>&1 &
first=$!
wait_for_window
xdotool windowminimize --sync "$wid"
xwininfo -id "$wid" | grep -q "IsUnMapped" || fail "the window was not minimised"
status=0
timeout 20 "$quarvel" >"$work/second.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status, expected 0: $(tail -3 "$work/second.out")"
for _ in $(seq 50); do
  xwininfo -id "$wid" | grep -q "IsViewable" && [ "$(xdotool getactivewindow 2>/dev/null)" = "$wid" ] && break
  sleep 0.1
done
xwininfo -id "$wid" | grep -q "IsViewable" || fail "the window was not shown again"
[ "$(xdotool getactivewindow)" = "$wid" ] || fail "the window did not get the focus"
[ "$(windows)" = 1 ] || fail "$(windows) windows after the second start"
kill -0 "$first" || fail "the first process ended"
close_and_wait "$first" "the first process"
echo "bus: the second start ended with 0, the one window came back with the focus"

# ---- On the bus: 200 starts at once, then the store in the next start. ------------------------------------
export XDG_DATA_HOME="$work/race"
pids=()
for i in $(seq 200); do
  "$probe" 0 >"$work/race.$i.out" 2>"$work/race.$i.err" &
  pids+=($!)
done
# Each start other than the one that runs ends once it is answered: the one still there then is the one that runs.
alive=200
for _ in $(seq 600); do
  alive=0
  for pid in "${pids[@]}"; do if kill -0 "$pid" 2>/dev/null; then alive=$((alive + 1)); fi; done
  [ "$alive" -le 1 ] && break
  sleep 0.1
done
[ "$alive" = 1 ] || fail "$alive of 200 starts are running"
winner="" statuses=""
for i in $(seq 200); do
  pid=${pids[$((i - 1))]}
  if kill -0 "$pid" 2>/dev/null; then
    winner=$i
    continue
  fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || statuses+=" $i:$status"
done
[ -z "$statuses" ] || fail "starts handed over ended with other than 0:$statuses"
for _ in $(seq 300); do grep -q '^{' "$work/race.$winner.out" && break; sleep 0.1; done
wait_for_window
[ "$(windows)" = 1 ] || fail "$(windows) windows after 200 starts"
[ "$(holders)" = 1 ] || fail "$(holders) processes hold the profile"
answer=$(grep '^{' "$work/race.$winner.out") || fail "the store did not answer: $(tail -3 "$work/race.$winner.err")"
port=$(sed 's/.*"port":\([0-9]*\).*/\1/' <<<"$answer")
[ "${answer#*,}" = '"startsBefore":null,"records":1}' ] || fail "the first start's store: $answer"
close_and_wait "${pids[$((winner - 1))]}" "the running start"
"$probe" "$port" >"$work/next.out" 2>"$work/next.err" &
next=$!
for _ in $(seq 300); do grep -q '^{' "$work/next.out" && break; sleep 0.1; done
answer=$(grep '^{' "$work/next.out") || fail "the next start's store did not answer: $(tail -3 "$work/next.err")"
[ "${answer#*,}" = '"startsBefore":"1","records":2}' ] || fail "the next start's store: $answer"
! grep -i "unable to open database" "$work"/race.*.err "$work/next.err" || fail "the store reported a broken database"
close_and_wait "$next" "the next start"
echo "bus: 200 starts, one process and one window; the next start's store: $answer"

# ---- Without a bus: the lock refuses 200 starts at once. --------------------------------------------------
export XDG_DATA_HOME="$work/nobus"
refusal="Quarvel is already running with its profile in $XDG_DATA_HOME/io.pelmarox.quarvel (no session bus to hand"
refusal+=" this start to); this start ends without opening it."
env -u DBUS_SESSION_BUS_ADDRESS "$quarvel" >"$work/nobus.out" 2>&1 &
first=$!
wait_for_window
pids=()
for i in $(seq 200); do
  env -u DBUS_SESSION_BUS_ADDRESS "$quarvel" >/dev/null 2>"$work/refused.$i" &
  pids+=($!)
done
for i in $(seq 200); do
  status=0
  wait "${pids[$((i - 1))]}" || status=$?
  [ "$status" -eq 1 ] || fail "start $i without a bus ended with $status, expected 1: $(head -3 "$work/refused.$i")"
  [ "$(cat "$work/refused.$i")" = "$refusal" ] ||
    fail "start $i without a bus said: $(head -3 "$work/refused.$i")"
done
kill -0 "$first" || fail "the running process ended"
[ "$(windows)" = 1 ] || fail "$(windows) windows without a bus"
[ "$(holders)" = 1 ] || fail "$(holders) processes hold the profile without a bus"
close_and_wait "$first" "the running process without a bus"
echo "no bus: 200 starts refused with the profile folder named, the running one went on"
