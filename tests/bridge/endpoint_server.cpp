// The shell end of the transport for the page-script tests, over standard input and output, one JSON object per
// line:
//   {"request": {"method", "url", "headers": {...}, "body": [bytes]}}  ->  {"status", "headers": {...}, "body": [bytes]}
//                                                                          or {"unanswered": true}
//   {"posted": "<text>", "source": "<document URL>"}                    ->  {"scripts": ["..."]}
// Usage: quarvel_endpoint_server <invoke key> <windows|linux>
#include <iostream>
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

class RecordingWebview : public quarvel::WebviewContext {
 public:
  std::string label() const override { return "main"; }
  std::string windowLabel() const override { return "main"; }
  bool evaluateScript(std::string script) const override {
    scripts.push_back(std::move(script));
    return true;
  }
  mutable std::vector<std::string> scripts;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvel;
  if (argc < 3) return 2;
  const InvokeKey key = InvokeKey::fromText(argv[1]);
  CustomSchemeRegistry schemes;
  ModuleRegistry modules;
  ChannelDataStore store;
  if (!registerCoreModules(modules) || !modules.add(std::make_unique<ChannelModule>(store))) return 1;
  Dispatcher::Config config;
  config.invokeKey = &key;
  config.access = AccessTable::builtIn();
  config.schemeForm = std::string(argv[2]) == "linux" ? SchemeForm::CustomScheme : SchemeForm::LocalhostSubdomain;
  config.customSchemes = &schemes;
  config.modules = &modules;
  const Dispatcher dispatcher(std::move(config));
  auto webview = std::make_shared<RecordingWebview>();
  const IpcEndpoint endpoint([webview] { return webview; }, dispatcher);
  auto main = std::make_shared<DirectMainThread>();

  std::string line;
  while (std::getline(std::cin, line)) {
    auto in = parseJson(line);
    if (!in) return 1;
    Json out;
    if (in->contains("request")) {
      const Json& r = in->at("request");
      SchemeRequest request{r.at("method").get<std::string>(), r.at("url").get<std::string>(), {},
                            r.at("body").get<std::vector<std::uint8_t>>()};
      for (const auto& [name, value] : r.at("headers").items()) request.headers.emplace(name, value.get<std::string>());
      std::optional<SchemeResponse> response;
      endpoint.handle(request, SchemeResponder(main, [&response](SchemeResponse s) { response = std::move(s); }));
      if (!response) {
        out = {{"unanswered", true}};
      } else {
        out = {{"status", response->status}, {"headers", Json::object()}, {"body", response->body}};
        for (const auto& [name, value] : response->headers) out["headers"][name] = value;
      }
    } else {
      webview->scripts.clear();
      handlePostedMessage(in->at("posted").get<std::string>(), *Url::parse(in->at("source").get<std::string>()),
                          webview, dispatcher, store);
      out = {{"scripts", webview->scripts}};
    }
    std::cout << toJsonText(out) << std::endl;
  }
  return 0;
}
