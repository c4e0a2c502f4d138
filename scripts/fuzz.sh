#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs each for a bounded
# time: ./scripts/fuzz.sh [seconds per target, default 60]. Not part of CI's default run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
./scripts/setup.sh
command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed" >&2; exit 1; }
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link" -DQUARVEL_WERROR=OFF \
  -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCHMARKS=OFF -DQUARVEL_BUILD_FUZZERS=ON
cmake --build build/fuzz --target brotli_fuzz endpoint_fuzz posted_message_fuzz url_fuzz window_spec_fuzz
for target in brotli_fuzz endpoint_fuzz posted_message_fuzz url_fuzz window_spec_fuzz; do
  mkdir -p "build/fuzz/corpus/$target"
  seeds=()
  # The Brotli decoders start from the conformance streams (read in place, never written).
  [ "$target" = brotli_fuzz ] && seeds=(../shared/conformance/brotli)
  "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "build/fuzz/corpus/$target" \
    "${seeds[@]}"
done
