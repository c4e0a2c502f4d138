/*
 * Fills the page scripts of three core modules and registers the core set in a fixed order.
 * Registration renders nothing: it stores captureless lambdas that fill a template each time a
 * module is asked for its script. The registry's first error ends the sequence, and modules added
 * before it are not taken out again.
 */
#include "bridge/modules.hpp"

namespace quarvel {

std::string pathModuleScript(const ScriptPlatform& platform) {
  return fillTemplate(scriptTemplate("path_module.js"), {TemplateValue::string("sep", platform.pathSeparator),
                                                         TemplateValue::string("delimiter", platform.pathDelimiter)});
}

std::string eventModuleScript() {
  // The two arguments are script expressions that name the arrow function's own parameters, so the
  // names must stay the same in both places.
  return fillTemplate(scriptTemplate("event_module.js"),
                      {TemplateValue::raw("unregister_listener_function",
                                          "(event, eventId) => " + unlistenSnippet("event", "eventId"))});
}

std::string windowModuleScript(const ScriptPlatform& platform) {
  return fillTemplate(scriptTemplate("window_module.js"), {TemplateValue::string("os_name", platform.osName)});
}

Result<void> registerCoreModules(ModuleRegistry& registry, std::unique_ptr<CommandModule> eventModule) {
  auto add = [&registry](std::unique_ptr<CommandModule> m) { return registry.add(std::move(m)); };
  if (auto r = add(std::make_unique<NamedModule>(
          "path", [](const ScriptPlatform& p) { return std::optional<std::string>(pathModuleScript(p)); }));
      !r)
    return r;
  if (!eventModule)
    eventModule = std::make_unique<NamedModule>(
        "event", [](const ScriptPlatform&) { return std::optional<std::string>(eventModuleScript()); });
  // A given module and the fallback share this one call, so the order is the same for both.
  if (auto r = add(std::move(eventModule)); !r) return r;
  if (auto r = add(std::make_unique<NamedModule>(
          "window", [](const ScriptPlatform& p) { return std::optional<std::string>(windowModuleScript(p)); }));
      !r)
    return r;
  for (const char* name : {"webview", "app", "resources", "image", "menu"})
    if (auto r = add(std::make_unique<NamedModule>(name)); !r) return r;
  return {};
}

}  // namespace quarvel
