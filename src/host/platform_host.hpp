#pragma once
// What the platform backend chosen at build time provides to the start-up sequence.

#include <memory>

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

}  // namespace quarvel
