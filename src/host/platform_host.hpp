#pragma once
// What the platform backend chosen at build time provides to the start-up sequence.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "bridge/dispatch.hpp"
#include "host/window_shell.hpp"

namespace quarvel {

/// The window shell runtime: DPI awareness, the event loop on the calling thread. Fails when the platform's
/// windowing cannot be had (for example no display).
Result<std::unique_ptr<WindowShell>> createPlatformWindowShell();
/// The page scripts' platform values and the form of custom-scheme addresses.
ScriptPlatform platformScriptForms();
SchemeForm platformSchemeForm();
/// The folder a web view keeps its profile in for this application, and one for its caches.
std::string platformUserDataFolder(std::string_view identifier);
std::string platformCacheFolder(std::string_view identifier);
/// An address of the local content origin ("shell") for a path, in the engine's form.
std::string platformLocalAddress(std::string_view path);

}  // namespace quarvel
