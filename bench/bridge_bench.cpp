// A refused command from the remote start page, through the key check and handleCommand.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/dispatch.hpp"
#include "bridge/modules.hpp"
#include "bridge/scripts.hpp"
#include "bridge/transport.hpp"
#include "support/bridge_fakes.hpp"

namespace {

void BM_HandleCommandRefusedRemote(benchmark::State& state) {
  using namespace quarvel;
  testing::ShellRig rig("0123456789abcdefghij");
  if (!rig.registered) state.SkipWithError("modules");
  const InvokeKey& key = rig.key;
  const Dispatcher& dispatcher = *rig.dispatcher;
  const testing::RecordingWebview webview;
  const BridgeRequest prototype{"plugin:window|set_title", 1, 2, *Url::parse("https://quarvel.pelmarox.io/start"),
                                BridgeBody::json(Json{{"title", "x"}}), {}};
  benchmark::IterationCount refusals = 0;
  for (auto _ : state) {
    BridgeRequest request = prototype;
    const auto admitted = dispatcher.admitInvokeKey(key.text());  // every call's key is checked, as a transport does
    if (!admitted) break;
    dispatcher.handleCommand(webview, std::move(request), ReplySink([&refusals](BridgeReply r) {
      refusals += !r.isSuccess();
    }), *admitted);
  }
  if (refusals != state.iterations()) state.SkipWithError("a call was not refused");
}

// The copy of the request and the sink alone, to set against the figure above.
void BM_RequestAndSinkOnly(benchmark::State& state) {
  using namespace quarvel;
  const BridgeRequest prototype{"plugin:window|set_title", 1, 2, *Url::parse("https://quarvel.pelmarox.io/start"),
                                BridgeBody::json(Json{{"title", "x"}}), {}};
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

namespace {

// An endpoint POST from the start page, decoded and refused.
void BM_EndpointDecodeAndRefuse(benchmark::State& state) {
  using namespace quarvel;
  testing::ShellRig rig("0123456789abcdefghij");
  if (!rig.registered) state.SkipWithError("modules");
  const InvokeKey& key = rig.key;
  auto webview = std::make_shared<const testing::RecordingWebview>();
  const IpcEndpoint endpoint([webview] { return webview; }, *rig.dispatcher);
  auto main = std::make_shared<testing::FakeMainThread>();
  const std::string body = R"({"title":"Quarvel"})";
  SchemeRequest request{"POST", "ipc://localhost/plugin%3Awindow%7Cset_title", {}, {body.begin(), body.end()}};
  request.headers = {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", key.text()},
                     {"Origin", "https://quarvel.pelmarox.io"}, {"Shell-Callback", "1234"}, {"Shell-Error", "5678"}};
  int answered = 0;
  for (auto _ : state) {
    endpoint.handle(SchemeRequest(request), SchemeResponder(main, [&answered](std::optional<SchemeResponse> r) { answered += r && r->status == 200; }));
  }
  if (answered != state.iterations()) state.SkipWithError("not every request was answered");
}

// A POST with a made-up key and a JSON body of the given size: the key is checked from the headers, so the cost
// should not grow with the body (building each request, a copy of the body, is not timed).
void BM_EndpointWrongKeyBody(benchmark::State& state) {
  using namespace quarvel;
  testing::ShellRig rig("0123456789abcdefghij");
  auto webview = std::make_shared<const testing::RecordingWebview>();
  const IpcEndpoint endpoint([webview] { return webview; }, *rig.dispatcher);
  auto main = std::make_shared<testing::FakeMainThread>();
  SchemeRequest request{"POST", "ipc://localhost/plugin%3Aapp%7Cversion", {},
                        std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), '[')};
  request.headers = {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", "made-up-key-made-up-"},
                     {"Origin", "https://quarvel.pelmarox.io"}, {"Shell-Callback", "1234"}, {"Shell-Error", "5678"}};
  auto answered = std::make_shared<int>(0);  // held requests are let go later, when the endpoint goes
  for (auto _ : state) {
    state.PauseTiming();
    SchemeRequest copy = request;
    state.ResumeTiming();
    endpoint.handle(std::move(copy), SchemeResponder(main, [answered](std::optional<SchemeResponse> r) { *answered += r.has_value(); }));
  }
  if (*answered != 0) state.SkipWithError("a wrong key was answered");
}

// A posted message from the start page, as its bridge writes it, read and refused by callback script.
void BM_PostedMessageRefused(benchmark::State& state) {
  using namespace quarvel;
  testing::ShellRig rig("0123456789abcdefghij");
  if (!rig.registered) state.SkipWithError("modules");
  auto webview = std::make_shared<testing::RecordingWebview>();
  const Url source = *Url::parse("https://quarvel.pelmarox.io/start");
  const std::string text = R"({"callback":1234,"error":5678,"__SHELL_INVOKE_KEY__":")" + rig.key.text() +
                           R"(","cmd":"plugin:window|set_title","options":{"customProtocolIpcBlocked":true},)"
                           R"("payload":{"title":"Quarvel"}})";
  for (auto _ : state) {
    handlePostedMessage(text, source, webview, *rig.dispatcher, rig.store);
    webview->scripts.clear();
  }
}

// The same message with a made-up key: read, then dropped unanswered.
void BM_PostedMessageWrongKey(benchmark::State& state) {
  using namespace quarvel;
  testing::ShellRig rig("0123456789abcdefghij");
  auto webview = std::make_shared<testing::RecordingWebview>();
  const Url source = *Url::parse("https://quarvel.pelmarox.io/start");
  const std::string text = R"({"callback":1234,"error":5678,"__SHELL_INVOKE_KEY__":"made-up-key-made-up-",)"
                           R"("cmd":"plugin:window|set_title","options":{"customProtocolIpcBlocked":true},)"
                           R"("payload":{"title":"Quarvel"}})";
  for (auto _ : state) handlePostedMessage(text, source, webview, *rig.dispatcher, rig.store);
  if (!webview->scripts.empty()) state.SkipWithError("a wrong key was answered");
}

// Records with three escapable bytes in every 70 (range 1), or none at all (range 0), as a JSON array.
std::string jsonReply(std::size_t bytes, bool escapes) {
  std::string out = "[";
  const std::string record = escapes ? R"({"id":12345,"name":"Quarvel item","ok":true,"note":"it's \"fine\""},)"
                                     : R"({"id":12345,"name":"Quarvel item","ok":true,"note":"it is fine."},)";
  while (out.size() + record.size() + 2 < bytes) out += record;
  out += "0]";
  return out;
}

void BM_CallbackScript(benchmark::State& state) {
  const std::string json = jsonReply(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::string script = quarvel::callbackScript(7, json);
    benchmark::DoNotOptimize(script.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}

void BM_CopyOfReply(benchmark::State& state) {
  const std::string json = jsonReply(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::string copy = json;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(json.size()));
}


BENCHMARK(BM_EndpointDecodeAndRefuse);
BENCHMARK(BM_PostedMessageRefused);
BENCHMARK(BM_PostedMessageWrongKey);
BENCHMARK(BM_EndpointWrongKeyBody)->Arg(16)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallbackScript)->ArgsProduct({{10 << 10, 1 << 20, 16 << 20}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOfReply)->ArgsProduct({{10 << 10, 1 << 20, 16 << 20}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
