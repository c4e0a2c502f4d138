#!/usr/bin/env bash
# Runs the host fault probe on a virtual display, one fault per call:
#   stopped   the stopped page ends the reloads, even when its own process dies, until "Try again" or the network
#   diskfull  the data and cache folders on a full file system (a small tmpfs, filled; mounting needs root, and
#             the test is skipped, status 77, only when the mount itself fails): the storage page, readable, no loop
#   early     web processes killed as they start: the program ends in the shell's fatal report
# usage: host_fault_e2e.sh <quarvel_host_fault_probe> stopped|diskfull|early
set -euo pipefail
probe="$1"
mode="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$root/tests/host/readable_snapshot.sh"
work=$(mktemp -d)
disk="$work/disk"
cleanup_disk() {
  if mountpoint -q "$disk" 2>/dev/null; then
    # The engine's helper processes may take a moment to let go of their files there.
    for _ in $(seq 50); do umount "$disk" 2>/dev/null && break; sleep 0.1; done
    if mountpoint -q "$disk"; then umount -l "$disk"; fi
  fi
  rm -rf "$disk"
}
cleanup() {
  cleanup_disk
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

case "$mode" in
  stopped)
    "$root/scripts/virtual-display.sh" "$probe" stopped || fail "the probe failed"
    ;;
  early)
    set +e
    "$root/scripts/virtual-display.sh" "$probe" early >"$work/out" 2>"$work/err"
    status=$?
    set -e
    # abort() after the report: SIGABRT, never the engine's own trap (SIGTRAP, 133) without a report.
    [ "$status" -eq 134 ] || fail "the program ended with status $status, expected 134: $(tail -5 "$work/err")"
    grep -q "^fatal error in thread 'main' (id [0-9]*) at .*webview_gtk.cpp:[0-9]*:[0-9]*:$" "$work/err" ||
      fail "no fatal report: $(tail -5 "$work/err")"
    grep -q "^the web engine ended the program: .*readPIDFromPeer: Unexpected short read from PID socket" "$work/err" ||
      fail "the report does not say what happened: $(tail -5 "$work/err")"
    grep -A1 "^fatal error in thread" "$work/err"
    ;;
  diskfull)
    # Two full disks: one with no blocks left, where the folders exist and the engine's files cannot grow; one with
    # no blocks and no inodes left either, where not even the folders can be made.
    for round in blocks inodes; do
      mkdir "$disk"
      options=size=1m
      [ "$round" = inodes ] && options=size=1m,nr_inodes=16
      if ! mount -t tmpfs -o "$options" tmpfs "$disk" 2>"$work/mount"; then
        echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount")); the full disk is not tested" >&2
        exit 77
      fi
      [ "$round" = blocks ] && mkdir "$disk/data" "$disk/cache"
      dd if=/dev/zero of="$disk/filler" bs=4k >/dev/null 2>&1 || true
      if [ "$round" = inodes ]; then
        for i in $(seq 32); do touch "$disk/inode$i" 2>/dev/null || break; done
        ! mkdir "$disk/data" 2>/dev/null || fail "the tmpfs still has inodes"
      fi
      [ "$(df --output=avail "$disk" | tail -1 | tr -d ' ')" = 0 ] || fail "the tmpfs is not full"
      shot="$work/storage-$round.png"
      # Only the probe's folders are there: the window manager keeps its own log in the cache folder it is given.
      "$root/scripts/virtual-display.sh" env XDG_DATA_HOME="$disk/data" XDG_CACHE_HOME="$disk/cache" \
        "$probe" diskfull "$shot" || fail "$round: the probe failed"
      check_readable "$shot" "$round: storage page"
      if [ -n "${QUARVEL_KEEP_SNAPSHOT:-}" ]; then cp "$shot" "$QUARVEL_KEEP_SNAPSHOT-$round.png"; fi
      cleanup_disk
    done
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
