#!/usr/bin/env bash
# Sets up, builds and starts Quarvel (it needs a desktop session: a display for its window).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default --target quarvel
exec ./build/default/src/quarvel "$@"
