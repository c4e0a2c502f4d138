#!/usr/bin/env bash
# Sets up, builds and starts Quarvel. Until the desktop backend lands this builds and runs the core's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
