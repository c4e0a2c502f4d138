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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The one-pass scanner and the library's reading must agree on every text.
  if (checkJson(text, RepeatedMembers::LastWins).ok() != libraryJsonCheck(text, RepeatedMembers::LastWins).ok())
    __builtin_trap();
  handlePostedMessage(std::string(text), source, webview, *rig.dispatcher, rig.store);
  for (const std::string& script : webview->scripts)
    if (script.empty()) __builtin_trap();
  webview->scripts.clear();
  return 0;
}
