// Resolving the offline page against the baseline of a bare Brotli decode of the same stream; and the project's own
// decoder (the Windows build's) against the library on that stream.
#include <benchmark/benchmark.h>

#include "app/assets.hpp"
#include "base/brotli.hpp"

namespace {

void BM_BareBrotliDecode(benchmark::State& state) {
  const auto stream = quarvel::builtInAssets().entries.at("/index.html");
  for (auto _ : state) {
    auto bytes = quarvel::brotliDecode(stream, stream.size());
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_StandaloneBrotliDecode(benchmark::State& state) {
  const auto stream = quarvel::builtInAssets().entries.at("/index.html");
  for (auto _ : state) {
    auto bytes = quarvel::brotliDecodeStandalone(stream, stream.size());
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ResolveAssetRoot(benchmark::State& state) {
  const quarvel::AssetTable& table = quarvel::builtInAssets();
  for (auto _ : state) {
    auto asset = quarvel::resolveAsset(table, "/");
    benchmark::DoNotOptimize(asset);
  }
}

BENCHMARK(BM_BareBrotliDecode);
BENCHMARK(BM_StandaloneBrotliDecode);
BENCHMARK(BM_ResolveAssetRoot);

}  // namespace
