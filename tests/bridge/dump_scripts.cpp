// Prints the scripts one web view receives, as JSON, for the page-script tests:
//   quarvel_dump_scripts <windows|linux> [key]
// Without a key the process makes its own, as the shell does at start-up. Also, as JSON {"id", "script"} or a bare
// script, what the event module sends:
//   quarvel_dump_scripts listen <event> <target JSON> <handler id>   (the registration script of a fresh process)
//   quarvel_dump_scripts deliver <event> <payload JSON> <id>...
#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "bridge/events.hpp"
#include "bridge/modules.hpp"
#include "bridge/scripts.hpp"
#include "support/bridge_fakes.hpp"

int main(int argc, char** argv) {
  using namespace quarvel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarvel_dump_scripts <windows|linux> [key]\n");
    return 2;
  }
  const std::string os = argv[1];
  if (os == "listen" && argc == 5) {
    // Through the event module itself, as a page's listen command would go.
    const testing::RecordingWebview page;
    ListenerRegistry registry;
    EventBus bus(registry, [] { return std::vector<std::shared_ptr<const WebviewContext>>{}; });
    EventModule module(bus);
    Json reply;
    const Json args = {{"event", argv[2]}, {"target", parseJson(argv[3]).value()}, {"handler", std::stoul(argv[4])}};
    ModuleCall call{page, "listen", BridgeBody::json(args), {}, ReplySink([&reply](BridgeReply r) {
                      reply = parseJson(std::get<std::string>(std::get<BridgeReply::Success>(r.outcome).body)).value();
                    }), {}};
    if (!module.acceptCall(call) || page.scripts.empty()) return 1;
    const std::string text = toJsonText(Json{{"id", reply}, {"script", page.scripts.back()}});
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (os == "deliver" && argc >= 4) {
    std::vector<std::uint32_t> ids;
    for (int i = 4; i < argc; ++i) ids.push_back(static_cast<std::uint32_t>(std::stoul(argv[i])));
    const std::string text = eventDeliveryScript(argv[2], argv[3], ids);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const ScriptPlatform platform = os == "linux" ? ScriptPlatform::linuxDesktop() : ScriptPlatform::windows();
  const InvokeKey key = argc > 2 ? InvokeKey::fromText(argv[2]) : InvokeKey::generate();
  ModuleRegistry modules;
  if (!registerCoreModules(modules)) return 1;
  const std::string ipc = renderIpcScript(key, platform);
  Json out = {{"host", hostIpcScript(platform)}, {"scripts", Json::array()}};
  for (const BridgeScript& s :
       buildBridgeScripts({ipc, "main", "main", false, false, &platform, modules.pageScripts(platform)}))
    out["scripts"].push_back(s.text);
  const std::string text = toJsonText(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
