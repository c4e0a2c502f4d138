// resolveAccess on the program's (empty) table, against the baseline of two look-ups in maps of the same kind.
#include <benchmark/benchmark.h>

#include "app/access.hpp"

namespace {

const quarvel::AccessOrigin& remoteOrigin() {
  static const quarvel::AccessOrigin origin =
      quarvel::AccessOrigin::remote(*quarvel::Url::parse("https://quarvel.pelmarox.io/start"));
  return origin;
}

void BM_TwoMapLookups(benchmark::State& state) {
  const quarvel::AccessRules rules;
  std::string_view key = "plugin:window|set_title";
  for (auto _ : state) {
    benchmark::DoNotOptimize(key);
    const bool denied = rules.deniedCommands.find(key) != rules.deniedCommands.end();
    const bool allowed = rules.allowedCommands.find(key) != rules.allowedCommands.end();
    benchmark::DoNotOptimize(denied);
    benchmark::DoNotOptimize(allowed);
  }
}

// resolveAccess alone, with the table's lock held around the whole run.
void BM_ResolveAccessEmptyTable(benchmark::State& state) {
  const auto table = quarvel::AccessTable::builtIn();
  const auto locked = table->lock();
  std::string_view key = "plugin:window|set_title";
  for (auto _ : state) {
    benchmark::DoNotOptimize(key);
    auto granted = locked.resolveAccess(key, "main", "main", remoteOrigin());
    benchmark::DoNotOptimize(granted);
  }
}

// What enforcement does per command: take the lock, resolve, read appHasRules, release.
void BM_LockResolveAccessEmptyTable(benchmark::State& state) {
  const auto table = quarvel::AccessTable::builtIn();
  std::string_view key = "plugin:window|set_title";
  for (auto _ : state) {
    benchmark::DoNotOptimize(key);
    const auto locked = table->lock();
    auto granted = locked.resolveAccess(key, "main", "main", remoteOrigin());
    const bool appRules = locked.appHasRules();
    benchmark::DoNotOptimize(granted);
    benchmark::DoNotOptimize(appRules);
  }
}

BENCHMARK(BM_TwoMapLookups);
BENCHMARK(BM_ResolveAccessEmptyTable);
BENCHMARK(BM_LockResolveAccessEmptyTable);

}  // namespace
