// Emitting a window event to one web view with no listeners and with 100 of them.
#include <benchmark/benchmark.h>

#include "bridge/events.hpp"

namespace {

class CountingWebview : public quarvel::WebviewContext {
 public:
  std::string label() const override { return "main"; }
  std::string windowLabel() const override { return "main"; }
  bool evaluateScript(std::string script) const override {
    bytes += script.size();
    return true;
  }
  mutable std::size_t bytes = 0;
};

void BM_EmitResize(benchmark::State& state) {
  using namespace quarvel;
  ListenerRegistry registry;
  auto webview = std::make_shared<CountingWebview>();
  EventBus bus(registry, [webview] { return std::vector<std::shared_ptr<const WebviewContext>>{webview}; });
  for (int i = 0; i < state.range(0); ++i)
    registry.add("main", "shell://resize", static_cast<std::uint32_t>(i), EventTarget::window("main"));
  WindowEvent resized(WindowEvent::Kind::Resized);
  resized.width = 1280;
  resized.height = 800;
  for (auto _ : state) {
    auto r = emitWindowEvent(bus, "main", resized, true);
    benchmark::DoNotOptimize(r);
  }
  if (state.range(0) > 0 && webview->bytes == 0) state.SkipWithError("nothing was delivered");
}

BENCHMARK(BM_EmitResize)->Arg(0)->Arg(100);

}  // namespace
