#pragma once
// The application record and its life: assembling the registries and modules, the run-event callback, windows
// opening and closing, and the exit status.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "backend/backend.hpp"
#include "bridge/channels.hpp"
#include "bridge/events.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/transport.hpp"
#include "host/task_pool.hpp"
#include "host/window_store.hpp"

namespace quarvel {

/// What the platform decides about pages: the scripts' platform values and the form of custom-scheme addresses.
struct PlatformForms {
  ScriptPlatform scripts;
  SchemeForm schemes;
};
PlatformForms platformForms(PlatformKind kind);
/// An address of the local content origin ("shell") for a path, in the engine's form.
std::string localContentAddress(SchemeForm form, std::string_view path);

/// The shared state records, registered in this order.
struct StateRecords {
  std::vector<std::string> environment;  // the command line, uninterpreted
  struct Scopes {
  } scopes;                              // empty: this program defines no scopes
  ChannelDataStore channels;
};

class Application {
 public:
  Application(AppContext context, InvokeKey key, std::string ipcScript, WindowShell& shell, PlatformKind platform,
              std::vector<std::string> environment);

  /// Registries, core modules, state records, channel module, module initialisation. A failure is a fatal stop
  /// ("Quarvel failed to start").
  void assemble();
  /// Runs the loop; the manifest's windows open on *ready*. Returns the exit status.
  int run();

  /// The run-event callback.
  bool onLoopEvent(const LoopEvent& event);
  /// Another start of the application, handed to this process: its windows come to the front. Before the windows
  /// have opened there is nothing to do, as they open in front. Main thread.
  void activate(const Activation& activation);

  const AppContext& context() const noexcept { return context_; }
  const InvokeKey& invokeKey() const noexcept { return key_; }
  const std::string& ipcScript() const noexcept { return ipcScript_; }
  ModuleRegistry& modules() noexcept { return modules_; }
  WindowStore& windows() noexcept { return windows_; }
  EventBus& events() noexcept { return bus_; }
  const StateRecords& state() const noexcept { return state_; }
  const Dispatcher& dispatcher() const noexcept { return *dispatcher_; }
  bool setupDone() const noexcept { return setupDone_; }

 private:
  void openManifestWindows();
  Result<WebviewSetup> webviewSetup(const WindowSpec& spec);
  std::shared_ptr<const WebviewContext> findWebview(const std::string& label) const;

  AppContext context_;
  InvokeKey key_;
  std::string ipcScript_;
  WindowShell& shell_;
  ScriptPlatform platform_;
  SchemeForm schemeForm_;
  StateRecords state_;
  CustomSchemeRegistry customSchemes_;
  ModuleRegistry modules_;
  ListenerRegistry listeners_;
  EventBus bus_;
  WindowStore windows_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::map<std::string, std::weak_ptr<const WebviewContext>> webviews_;
  std::map<std::string, std::unique_ptr<IpcEndpoint>> endpoints_;
  std::unique_ptr<TaskPool> pool_;
  bool setupDone_ = false;
};

}  // namespace quarvel
