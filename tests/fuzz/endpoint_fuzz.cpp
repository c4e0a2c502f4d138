// Fuzzes the endpoint: the bytes become a method, headers and a body, and the request goes through decoding and
// dispatch. Every request must be answered exactly once (or never, after a wrong key), without a crash.
#include <cstdint>
#include <string>

#include "bridge/modules.hpp"
#include "bridge/transport.hpp"

namespace {

class DirectMainThread : public quarvel::MainThread {
 public:
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
  bool isCurrent() const override { return true; }
};

class Webview : public quarvel::WebviewContext {
 public:
  std::string label() const override { return "main"; }
  std::string windowLabel() const override { return "main"; }
  bool evaluateScript(std::string) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarvel;
  static const InvokeKey key = InvokeKey::fromText("0123456789abcdefghij");
  static CustomSchemeRegistry schemes;
  static ModuleRegistry modules;
  static ChannelDataStore store;
  static const bool registered = [] {
    return registerCoreModules(modules).ok() && modules.add(std::make_unique<ChannelModule>(store)).ok();
  }();
  static const Dispatcher dispatcher([] {
    Dispatcher::Config c;
    c.invokeKey = &key;
    c.access = AccessTable::builtIn();
    c.customSchemes = &schemes;
    c.modules = &modules;
    c.diagnostics = [](std::string_view) {};
    return c;
  }());
  if (!registered) __builtin_trap();
  static auto webview = std::make_shared<const Webview>();
  static const IpcEndpoint endpoint([] { return webview; }, dispatcher);
  static auto main = std::make_shared<DirectMainThread>();

  // Lines: method, path, then header lines "name:value", an empty line, the body.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  auto line = [&]() {
    const auto nl = text.find('\n', at);
    std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    return l;
  };
  SchemeRequest request;
  request.method = line();
  request.url = "ipc://localhost/" + line();
  for (std::string l = line(); !l.empty(); l = line()) {
    const auto colon = l.find(':');
    request.headers.emplace(l.substr(0, colon), colon == std::string::npos ? "" : l.substr(colon + 1));
  }
  request.body.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
  int answers = 0;
  endpoint.handle(request, SchemeResponder(main, [&answers](SchemeResponse) { ++answers; }));
  if (answers > 1) __builtin_trap();
  return 0;
}
