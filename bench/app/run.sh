#!/usr/bin/env bash
# Runs the whole-app harness: the real program, built to show a loopback HTTPS stand-in of the service, against a
# bare window and web view loading the same page, interleaved, under one Xvfb with openbox; prints the table.
# Usage: bench/app/run.sh [build dir, default build/release] [port, default 47443] [rounds, default 11]
# It needs root: the stand-in's certificate, made for this run, is the only trusted one in a mount namespace of
# the run's own, so that the engine accepts it without any exception in the program itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
port="${2:-47443}"
rounds="${3:-11}"
cmake -S . -B "$build" -DQUARVEL_BENCH_SERVICE_PORT="$port" >/dev/null
cmake --build "$build" --target quarvel_bench_service quarvel_bare_engine >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export build port rounds work
unshare --mount --propagation private bash -c '
  mount --bind "$work/cert.pem" /etc/ssl/certs/ca-certificates.crt
  scripts/virtual-display.sh python3 bench/app/run.py "$build/bench/quarvel_bare_engine" \
    "$build/bench/quarvel_bench_service" "$port" "$work/cert.pem" "$work/key.pem" "$rounds"
'
