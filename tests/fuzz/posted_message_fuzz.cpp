// Fuzzes posted messages: parsing, dispatch and the reply by script.
#include <cstdint>
#include <string>

#include "bridge/modules.hpp"
#include "bridge/transport.hpp"

namespace {

class Webview : public quarvel::WebviewContext {
 public:
  std::string label() const override { return "main"; }
  std::string windowLabel() const override { return "main"; }
  bool evaluateScript(std::string script) const override {
    if (script.empty()) __builtin_trap();
    return true;
  }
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
  static const Url source = *Url::parse("https://quarvel.pelmarox.io/start");
  handlePostedMessage(std::string_view(reinterpret_cast<const char*>(data), size), source, webview, dispatcher, store);
  return 0;
}
