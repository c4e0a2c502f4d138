#!/usr/bin/env bash
# Sets up, builds an optimised tree and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release
cmake --build --preset release --target quarvel_bench quarvel_app_harness quarvel_baseline_harness
./build/release/bench/quarvel_bench "$@"
