#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs each in turn until it
# has made 10 million runs or 10 minutes have passed, whichever comes first:
#   ./scripts/fuzz.sh [seconds per target, default 600] [runs per target, default 10000000]
# Inputs may be up to 1 MiB long, so that texts nested hundreds of thousands of levels deep can be tried; nested
# seeds are written for the JSON readers. Not part of CI's run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
runs="${2:-10000000}"
max_len=$((1 << 20))
./scripts/setup.sh
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
# clang and its fuzzer runtime from Debian's packages, when they are not there yet.
if ! command -v clang++ >/dev/null || ! clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a | grep -q /; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang libclang-rt-14-dev
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link" -DQUARVEL_WERROR=OFF \
  -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCHMARKS=OFF -DQUARVEL_BUILD_FUZZERS=ON
targets=(brotli_fuzz endpoint_fuzz posted_message_fuzz url_fuzz window_spec_fuzz)
cmake --build build/fuzz --target "${targets[@]}"

# A piece of text written N times over, without a line end.
repeat() { awk -v piece="$1" -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%s", piece }'; }
seeds=build/fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{endpoint_fuzz,posted_message_fuzz,window_spec_fuzz}
key=0123456789abcdefghij  # the key the fuzz targets' shell holds
for depth in 2 127 128 129 300000; do
  nested="$(repeat '[' "$depth")$(repeat ']' "$depth")"
  printf '{"cmd":"plugin:app|version","callback":1,"error":2,"options":null,"__SHELL_INVOKE_KEY__":"%s","payload":%s}' \
    "$key" "$nested" >"$seeds/posted_message_fuzz/nested-$depth"
  printf 'POST\nplugin%%3Atest%%7Cgo\nContent-Type:application/json\nShell-Invoke-Key:%s\nOrigin:http://shell.localhost\nShell-Callback:1\nShell-Error:2\n\n%s' \
    "$key" "$nested" >"$seeds/endpoint_fuzz/nested-$depth"
  printf '{"label":"main","title":%s}' "$nested" >"$seeds/window_spec_fuzz/nested-$depth"
done
# The same deep text with the payload cut short, and objects nested inside arrays.
printf '{"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"%s","payload":%s' "$key" "$(repeat '[{"a":' 150000)" \
  >"$seeds/posted_message_fuzz/cut"
printf 'POST\nx\nContent-Type:application/json\nShell-Invoke-Key:wrong\nOrigin:http://shell.localhost\nShell-Callback:1\nShell-Error:2\n\n%s' \
  "$(repeat '{"a":' 200000)" >"$seeds/endpoint_fuzz/wrong-key-deep"

for target in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  extra=()
  [ -d "$seeds/$target" ] && extra=("$seeds/$target")
  # The Brotli decoders start from the conformance streams (read in place, never written).
  [ "$target" = brotli_fuzz ] && extra=(../shared/conformance/brotli)
  "build/fuzz/tests/fuzz/$target" -max_len="$max_len" -runs="$runs" -max_total_time="$seconds" \
    -print_final_stats=1 "build/fuzz/corpus/$target" "${extra[@]}"
done
