// Fuzzes posted messages: parsing, dispatch and the reply by script.
#include <cstdint>
#include <string>

#include "bridge/transport.hpp"
#include "support/bridge_fakes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarvel;
  static testing::ShellRig rig("0123456789abcdefghij");
  if (!rig.registered) __builtin_trap();
  static auto webview = std::make_shared<const testing::RecordingWebview>();
  static const Url source = *Url::parse("https://quarvel.pelmarox.io/start");
  handlePostedMessage(std::string_view(reinterpret_cast<const char*>(data), size), source, webview, *rig.dispatcher,
                      rig.store);
  for (const std::string& script : webview->scripts)
    if (script.empty()) __builtin_trap();
  webview->scripts.clear();
  return 0;
}
