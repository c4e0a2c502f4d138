// Prints the scripts one web view receives, as JSON, for the page-script tests:
//   quarvel_dump_scripts <windows|linux> [key]
// Without a key the process makes its own, as the shell does at start-up.
#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "bridge/modules.hpp"
#include "bridge/scripts.hpp"

int main(int argc, char** argv) {
  using namespace quarvel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarvel_dump_scripts <windows|linux> [key]\n");
    return 2;
  }
  const std::string os = argv[1];
  const ScriptPlatform platform = os == "linux" ? ScriptPlatform::linux() : ScriptPlatform::windows();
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
