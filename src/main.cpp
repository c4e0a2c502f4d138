// Process entry and the start-up sequence.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/context.hpp"
#include "backend/backend.hpp"
#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"
#include "host/instance.hpp"

namespace {

constexpr std::size_t kManifestThreadStack = 8 * 1024 * 1024;
constexpr std::size_t kOverflowReportStack = 20480;

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvel;
  // The main thread, and room to report a stack overflow on it.
  nameCurrentThread("main");
  platform::reserveStackOverflowReport(kOverflowReportStack);

  // The invoke key and the IPC script, once per process.
  const ScriptPlatform scripts = platformForms(platformKind()).scripts;
  InvokeKey key = InvokeKey::generate();
  std::string ipcScript = renderIpcScript(key, scripts);

  // The compiled-in context, built on its own thread with an 8 MiB stack (the manifest's parsing recurses).
  std::optional<AppContext> context;
  if (!platform::runOnThreadWithStack(kManifestThreadStack, [&context] {
        nameCurrentThread("generated shell context creation");
        context.emplace(buildAppContext(builtInAssetTable()));
      }))
    fatalStop("unable to create thread with 8MiB stack");

  // One process per profile, settled before anything of it is opened: another start hands itself to the running
  // process (which shows its window) or is refused, and ends here.
  auto profile = platformUserDataFolder(context->manifest.identifier);
  if (!profile) fatalStop("Quarvel failed to start", profile.error());
  auto instance = createPlatformInstance(context->manifest.identifier);
  if (auto status = settleInstance(*instance, *profile)) return *status;

  // The window shell runtime: DPI awareness and the event loop.
  auto shell = createPlatformWindowShell();
  if (!shell) fatalStop("Quarvel failed to start", shell.error());

  // The command line, kept and not interpreted: split by the Windows rules where the system keeps one text.
  const auto line = platform::processCommandLine();
  std::vector<std::string> environment =
      line ? splitWindowsCommandLine(*line, platform::executablePath()) : std::vector<std::string>(argv, argv + argc);

  // The application record with its modules and state, then the loop; the windows open once it runs.
  Application app(std::move(*context), std::move(key), std::move(ipcScript), **shell, platformKind(),
                  std::move(environment));
  app.assemble();
  instance->onActivated([&app](const Activation& activation) { app.activate(activation); });
  const int status = app.run();
  instance->release();
  std::fflush(stdout);
  return status;
}
