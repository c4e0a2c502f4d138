// Fuzzes the endpoint: the bytes become a method, headers and a body, and the request goes through decoding and
// dispatch. Every request must be answered exactly once (or never, after a wrong key), without a crash.
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/transport.hpp"
#include "support/bridge_fakes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarvel;
  static testing::ShellRig rig("0123456789abcdefghij");
  if (!rig.registered) __builtin_trap();
  static auto webview = std::make_shared<const testing::RecordingWebview>();
  static const IpcEndpoint endpoint([] { return webview; }, *rig.dispatcher);
  static auto main = std::make_shared<testing::FakeMainThread>();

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
  request.body = RequestBody(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
  // A wrong-key request may be held and let go by a later one, so the count outlives this call.
  auto answers = std::make_shared<int>(0);
  endpoint.handle(std::move(request),
                  SchemeResponder(main, [answers](std::optional<SchemeResponse> r) { *answers += r.has_value(); }));
  if (*answers > 1) __builtin_trap();
  webview->scripts.clear();
  return 0;
}
