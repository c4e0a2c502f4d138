// The URL parser against the baseline of a plain copy of the same text into a fresh allocation.
#include <benchmark/benchmark.h>

#include <string>

#include "base/url.hpp"

namespace {

constexpr const char* kStartPage = "https://quarvel.pelmarox.io/start";
constexpr const char* kOrigin = "https://quarvel.pelmarox.io";

void BM_CopyBaseline(benchmark::State& state, const char* text) {
  const std::string source = text;
  for (auto _ : state) {
    std::string copy;
    copy.reserve(source.size() + 16);  // one allocation, like the parser's href buffer
    copy.append(source);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_UrlParse(benchmark::State& state, const char* text) {
  const std::string source = text;
  for (auto _ : state) {
    auto url = quarvel::Url::parse(source);
    benchmark::DoNotOptimize(url);
  }
}

BENCHMARK_CAPTURE(BM_CopyBaseline, start_page, kStartPage);
BENCHMARK_CAPTURE(BM_UrlParse, start_page, kStartPage);
BENCHMARK_CAPTURE(BM_CopyBaseline, origin, kOrigin);
BENCHMARK_CAPTURE(BM_UrlParse, origin, kOrigin);

}  // namespace
