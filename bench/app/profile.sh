#!/usr/bin/env bash
# Profiles the UI process of both programs through one round of the whole-app harness, under callgrind, and prints
# what each refused call costs there in instructions: the whole handler, the engine calls it makes and the shell's
# own part. Needs root, as the harness does; takes a few minutes, since the programs run under the profiler.
# Usage: bench/app/profile.sh [build dir, default build/release] [port, default 47443]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
port="${2:-47443}"
# QUARVEL_PROFILE_KEEP=<folder> keeps the profiles there, for callgrind_annotate.
out="${QUARVEL_PROFILE_KEEP:-$(mktemp -d)}"
mkdir -p "$out"
[ -n "${QUARVEL_PROFILE_KEEP:-}" ] || trap 'rm -rf "$out"' EXIT
QUARVEL_BENCH_TIMEOUT=900 QUARVEL_BENCH_WRAP="valgrind --tool=callgrind --callgrind-out-file=$out/{name}-%p.out" \
  bench/app/run.sh "$build" "$port" 1 >/dev/null
# The UI process of each program is the one whose profile is largest: the other files are its helpers.
python3 bench/app/profile.py "$(ls -S "$out"/bare-*.out | head -1)" "$(ls -S "$out"/quarvel-*.out | head -1)"
