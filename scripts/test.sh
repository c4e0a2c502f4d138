#!/usr/bin/env bash
# Sets up, builds and runs every test (the command CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
