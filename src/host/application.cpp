#include "host/application.hpp"

#include <cstdio>

#include "base/fatal.hpp"
#include "bridge/modules.hpp"

namespace quarvel {

Application::Application(AppContext context, InvokeKey key, std::string ipcScript, WindowShell& shell,
                         ScriptPlatform platform, SchemeForm schemeForm, std::vector<std::string> environment)
    : context_(std::move(context)),
      key_(std::move(key)),
      ipcScript_(std::move(ipcScript)),
      shell_(shell),
      platform_(std::move(platform)),
      schemeForm_(schemeForm),
      // No web view exists yet in this build of the host: events reach the shell's own listeners only.
      bus_(listeners_, [] { return std::vector<std::shared_ptr<const WebviewContext>>{}; }) {
  state_.environment = std::move(environment);
}

void Application::assemble() {
  constexpr std::string_view kFailed = "Quarvel failed to start";
  if (auto r = registerCoreModules(modules_, std::make_unique<EventModule>(bus_)); !r) fatalStop(kFailed, r.error());
  if (auto r = modules_.add(std::make_unique<ChannelModule>(state_.channels)); !r) fatalStop(kFailed, r.error());
  if (auto r = modules_.initializeAll(context_.manifest.moduleConfig); !r) fatalStop(kFailed, r.error());
  Dispatcher::Config config;
  config.invokeKey = &key_;
  config.access = context_.access;
  config.schemeForm = schemeForm_;
  if (const Url* url = std::get_if<Url>(&context_.manifest.frontendSource)) config.frontendUrl = *url;
  config.customSchemes = &customSchemes_;
  config.modules = &modules_;
  dispatcher_ = std::make_unique<Dispatcher>(std::move(config));
}

int Application::run() {
  return shell_.run([this](const LoopEvent& e) { return onLoopEvent(e); });
}

void Application::openManifestWindows() {
  setupDone_ = true;
  for (const WindowSpec& spec : context_.manifest.windows) {
    if (!spec.create) continue;
    auto created = createWindow(shell_, windows_, spec, context_.defaultWindowIcon);
    if (!created) fatalStop("Failed to setup app: " + created.error().message);
    (void)emitCreated(bus_, false, spec.label);
  }
}

bool Application::onLoopEvent(const LoopEvent& event) {
  switch (event.kind) {
    case LoopEvent::Kind::Ready:
      openManifestWindows();
      return true;
    case LoopEvent::Kind::ExitRequested:
      return true;  // never prevented
    case LoopEvent::Kind::Exiting:
      for (const std::string& label : windows_.labels())
        if (auto w = windows_.remove(label)) w->native->destroy();
      std::fflush(stdout);
      return true;
    case LoopEvent::Kind::Window:
      break;
  }
  if (!event.event) return true;
  const WindowEvent& e = *event.event;
  switch (e.kind) {
    case WindowEvent::Kind::CloseRequested:
      if (requestClose(bus_, event.window)) {
        if (WindowRecord* w = windows_.find(event.window)) w->native->destroy();
      }
      return true;
    case WindowEvent::Kind::Destroyed: {
      (void)emitWindowEvent(bus_, event.window, e, true);
      auto gone = windows_.remove(event.window);
      if (windows_.empty() && gone) shell_.requestExit(std::nullopt);
      return true;
    }
    default:
      (void)emitWindowEvent(bus_, event.window, e, true);
      return true;
  }
}

}  // namespace quarvel
