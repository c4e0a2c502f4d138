// Process entry and the start-up sequence.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/context.hpp"
#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"
#include "host/backend.hpp"

namespace {

constexpr std::size_t kManifestThreadStack = 8 * 1024 * 1024;
constexpr std::size_t kOverflowReportStack = 20480;

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvel;
  // 1. The main thread, and room to report a stack overflow on it.
  nameCurrentThread("main");
  platform::reserveStackOverflowReport(kOverflowReportStack);

  // 2. The invoke key and the IPC script, once per process.
  const ScriptPlatform scripts = platformForms(platformKind()).scripts;
  InvokeKey key = InvokeKey::generate();
  std::string ipcScript = renderIpcScript(key, scripts);

  // 3. The compiled-in context, built on its own thread with an 8 MiB stack.
  std::optional<AppContext> context;
  if (!platform::runOnThreadWithStack(kManifestThreadStack, [&context] {
        nameCurrentThread("generated shell context creation");
        context.emplace(buildAppContext(builtInAssetTable()));
      }))
    fatalStop("unable to create thread with 8MiB stack");

  // 5. The manifest's install mode is not the fixed-runtime one: the runtime location is left alone.
  // 6. The window shell runtime.
  auto shell = createPlatformWindowShell();
  if (!shell) fatalStop("Quarvel failed to start", shell.error());

  // 8. The command line, kept and not interpreted: split by the Windows rules where the system keeps one text.
  const auto line = platform::processCommandLine();
  std::vector<std::string> environment =
      line ? splitWindowsCommandLine(*line, platform::executablePath()) : std::vector<std::string>(argv, argv + argc);

  // 4, 7, 9-11. The application record and its modules; 12-15. the loop.
  Application app(std::move(*context), std::move(key), std::move(ipcScript), **shell, platformKind(),
                  std::move(environment));
  app.assemble();
  const int status = app.run();
  std::fflush(stdout);
  return status;
}
