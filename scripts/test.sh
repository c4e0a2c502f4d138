#!/usr/bin/env bash
# Sets up, builds and runs every test (the command CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --windows
cmake --preset default
cmake --build --preset default
ctest --preset default
# The Debian package, from a release build whose service is a loopback stand-in: checked, unpacked and started.
cmake --preset package-test
cmake --build --preset package-test
ctest --preset package-test
# The Windows build, cross-built with mingw-w64 and tested under Wine.
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
