// Emitting a window event to one web view with no listeners and with 100 of them.
#include <benchmark/benchmark.h>

#include "bridge/events.hpp"
#include "support/bridge_fakes.hpp"

namespace {

void BM_EmitResize(benchmark::State& state) {
  using namespace quarvel;
  ListenerRegistry registry;
  // Only the sizes are kept: the scripts of every iteration would add up.
  auto webview = std::make_shared<testing::RecordingWebview>(testing::RecordingWebview::Options{.keepsScripts = false});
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
  if (state.range(0) > 0 && webview->scriptBytes == 0) state.SkipWithError("nothing was delivered");
}

BENCHMARK(BM_EmitResize)->Arg(0)->Arg(100);

}  // namespace
