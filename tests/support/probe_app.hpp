#pragma once
// For the probes that run the whole shell in the real engine: the program's own start-up, with the main window on a
// loopback stand-in's page, and the verdict on what the probe found.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "backend/backend.hpp"
#include "base/json.hpp"
#include "base/platform.hpp"
#include "base/threads.hpp"
#include "bridge/scripts.hpp"
#include "host/application.hpp"

namespace quarvel::testing {

/// The main thread as the program sets it up, and the window shell; a probe that cannot have one ends with status 2
/// and says why.
inline std::unique_ptr<WindowShell> startProbe() {
  nameCurrentThread("main");
  platform::reserveStackOverflowReport(20480);
  auto shell = createPlatformWindowShell();
  if (!shell) {
    std::fprintf(stderr, "probe: %s\n", shell.error().message.c_str());
    std::exit(2);
  }
  return std::move(shell).value();
}

/// Runs the whole shell as the program does, with an invoke key of its own and the compiled-in context that
/// `configure(AppContext&)` changes first (the windows' addresses, more windows), until it ends; returns its status.
/// `beforeRun(Application&, std::string_view key)` is called once the application is assembled, before its loop
/// runs, with the invoke key's text for a page of the probe's that must present it.
template <class Configure, class BeforeRun>
int runShellWith(WindowShell& shell, Configure&& configure, BeforeRun&& beforeRun) {
  const ScriptPlatform platform = platformForms(platformKind()).scripts;
  InvokeKey key = InvokeKey::generate();
  const std::string keyText = key.text();
  std::string ipc = renderIpcScript(key, platform);
  AppContext context = buildAppContext(builtInAssetTable());
  configure(context);
  Application app(std::move(context), std::move(key), std::move(ipc), shell, platformKind(), {"probe"});
  app.assemble();
  beforeRun(app, std::string_view(keyText));
  return app.run();
}

/// The same with the main window on `start` in place of the service's page; `beforeRun()` as above.
template <class F>
int runShell(WindowShell& shell, const std::string& start, F&& beforeRun) {
  return runShellWith(
      shell, [&start](AppContext& context) { context.manifest.windows[0].url = *Url::parse(start); },
      [&beforeRun](Application&, std::string_view) { beforeRun(); });
}
inline int runShell(WindowShell& shell, const std::string& start) {
  return runShell(shell, start, [] {});
}

/// Prints what the probe found, then each finding that differs from `want`, the probe's own failure and a status of
/// the application other than 0; the exit status: 0 when there is none of them.
inline int verdict(const Json& found, const Json& want, const std::string& failure, int status) {
  std::printf("%s\n", found.dump().c_str());
  int failures = 0;
  for (const auto& [name, value] : want.items()) {
    if (found.contains(name) && found.at(name) == value) continue;
    std::fprintf(stderr, "probe: %s is %s, expected %s\n", name.c_str(),
                 found.contains(name) ? found.at(name).dump().c_str() : "missing", value.dump().c_str());
    ++failures;
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "probe: %s\n", failure.c_str());
    ++failures;
  }
  if (status != 0) {
    std::fprintf(stderr, "probe: the application ended with %d\n", status);
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace quarvel::testing
