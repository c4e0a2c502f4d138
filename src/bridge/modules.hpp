#pragma once
// The core command modules as the dispatcher sees them: each a name, a page-side script where it has one, and an
// accept-call. With the program's access table no page can reach any of their commands.

#include <memory>

#include "bridge/dispatch.hpp"

namespace quarvel {

/// A module that knows none of its commands, so a call that got through access would be answered "Command {} not
/// found". The core modules other than the event and channel modules are of this kind.
class NamedModule : public CommandModule {
 public:
  using ScriptFn = std::optional<std::string> (*)(const ScriptPlatform&);
  explicit NamedModule(std::string name, ScriptFn script = nullptr) : name_(std::move(name)), script_(script) {}
  std::string_view name() const override { return name_; }
  std::optional<std::string> pageScript(const ScriptPlatform& p) const override {
    return script_ ? script_(p) : std::nullopt;
  }
  bool acceptCall(ModuleCall&) override { return false; }

 private:
  std::string name_;
  ScriptFn script_;
};

/// The page scripts of the path, event and window modules.
std::string pathModuleScript(const ScriptPlatform& platform);
std::string eventModuleScript();
std::string windowModuleScript(const ScriptPlatform& platform);

/// Registers "path", "event", "window", "webview", "app", "resources", "image", "menu", in that order. The event
/// module is registered by its own code when given (`eventModule`); otherwise a named module with its script.
Result<void> registerCoreModules(ModuleRegistry& registry, std::unique_ptr<CommandModule> eventModule = nullptr);

}  // namespace quarvel
