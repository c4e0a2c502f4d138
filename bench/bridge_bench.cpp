// A refused command from the remote start page, through handleCommand.
#include <benchmark/benchmark.h>

#include "bridge/dispatch.hpp"
#include "bridge/modules.hpp"

namespace {

class MainWebview : public quarvel::WebviewContext {
 public:
  std::string label() const override { return "main"; }
  std::string windowLabel() const override { return "main"; }
  void evaluateScript(std::string) const override {}
};

void BM_HandleCommandRefusedRemote(benchmark::State& state) {
  using namespace quarvel;
  const InvokeKey key = InvokeKey::fromText("0123456789abcdefghij");
  CustomSchemeRegistry schemes;
  ModuleRegistry modules;
  if (!registerCoreModules(modules)) state.SkipWithError("modules");
  Dispatcher::Config config;
  config.invokeKey = &key;
  config.access = AccessTable::builtIn();
  config.customSchemes = &schemes;
  config.modules = &modules;
  const Dispatcher dispatcher(std::move(config));
  const MainWebview webview;
  const BridgeRequest prototype{"plugin:window|set_title", 1, 2, *Url::parse("https://quarvel.pelmarox.io/start"),
                                BridgeBody::json(Json{{"title", "x"}}), {}, key.text()};
  benchmark::IterationCount refusals = 0;
  for (auto _ : state) {
    BridgeRequest request = prototype;
    dispatcher.handleCommand(webview, std::move(request), ReplySink([&refusals](BridgeReply r) {
      refusals += !r.isSuccess();
    }));
  }
  if (refusals != state.iterations()) state.SkipWithError("a call was not refused");
}

// The copy of the request and the sink alone, to set against the figure above.
void BM_RequestAndSinkOnly(benchmark::State& state) {
  using namespace quarvel;
  const BridgeRequest prototype{"plugin:window|set_title", 1, 2, *Url::parse("https://quarvel.pelmarox.io/start"),
                                BridgeBody::json(Json{{"title", "x"}}), {}, "0123456789abcdefghij"};
  for (auto _ : state) {
    BridgeRequest request = prototype;
    ReplySink sink([](BridgeReply) {});
    benchmark::DoNotOptimize(request);
    benchmark::DoNotOptimize(sink);
  }
}

BENCHMARK(BM_HandleCommandRefusedRemote);
BENCHMARK(BM_RequestAndSinkOnly);

}  // namespace
