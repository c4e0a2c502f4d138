#!/usr/bin/env bash
# Sets up, builds an optimised tree and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release
cmake --build --preset release --target quarvel_bench quarvel_bench_service quarvel_bare_engine
./build/release/bench/quarvel_bench "$@"
