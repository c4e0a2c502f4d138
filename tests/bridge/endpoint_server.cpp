// The shell end of the transport for the page-script tests, over standard input and output, one JSON object per
// line:
//   {"request": {"method", "url", "headers": {...}, "body": [bytes]}}  ->  {"status", "headers": {...}, "body": [bytes]}
//                                                                          or {"unanswered": true}
//   {"posted": "<text>", "source": "<document URL>"}                    ->  {"scripts": ["..."]}
// Usage: quarvel_endpoint_server <invoke key> <windows|linux>
#include <iostream>
#include <string>

#include "bridge/transport.hpp"
#include "support/bridge_fakes.hpp"

// Exits with 2 when arguments are missing, with 1 when the modules could not be registered or a
// line is not JSON, and with 0 at the end of input.
int main(int argc, char** argv) {
  using namespace quarvel;
  if (argc < 3) return 2;
  // Any second argument other than "linux" selects the subdomain form.
  testing::ShellRig rig(argv[1], std::string(argv[2]) == "linux" ? SchemeForm::CustomScheme
                                                                 : SchemeForm::LocalhostSubdomain);
  if (!rig.registered) return 1;
  const Dispatcher& dispatcher = *rig.dispatcher;
  ChannelDataStore& store = rig.store;
  auto webview = std::make_shared<testing::RecordingWebview>();
  const IpcEndpoint endpoint([webview] { return webview; }, dispatcher);
  auto main = std::make_shared<testing::FakeMainThread>();

  std::string line;
  // One line in gives one line out, in order, so the other side can pair them without ids.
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
      // The responder may be given an empty optional, which leaves response unset. It is read as
      // soon as handle() returns, so an answer has to arrive by then to count.
      endpoint.handle(std::move(request), SchemeResponder(main, [&response](std::optional<SchemeResponse> s) { if (s) response = std::move(*s); }));
      if (!response) {
        out = {{"unanswered", true}};
      } else {
        out = {{"status", response->status}, {"headers", Json::object()}, {"body", response->body}};
        response->forEachHeader([&out](std::string_view name, std::string_view value) {
          out["headers"][std::string(name)] = value;
        });
      }
    } else {
      // Drops scripts from earlier lines, so the reply lists those caused by this message alone.
      webview->scripts.clear();
      handlePostedMessage(in->at("posted").get<std::string>(), *Url::parse(in->at("source").get<std::string>()),
                          webview, dispatcher, store);
      out = {{"scripts", webview->scripts}};
    }
    // std::endl also flushes; without that the line could stay in the buffer while the other side
    // waits for it.
    std::cout << toJsonText(out) << std::endl;
  }
  return 0;
}
