#pragma once
// The web view on Linux: one WebKitGTK web view per window, with its own profile, the shell's schemes, the bridge
// scripts and the posted-message handler.

#include <gtk/gtk.h>

#include <memory>

#include "backend/backend.hpp"

namespace quarvel {

class GtkWebview;

/// Creates the web view inside `window` and starts loading the first page. Main thread; fails with the engine's
/// error.
Result<std::shared_ptr<GtkWebview>> createGtkWebview(GtkWidget* window, std::string windowLabel, WebviewSetup setup,
                                                     const WindowSpec& spec, std::shared_ptr<MainThread> mainThread);

std::shared_ptr<const WebviewContext> asContext(const std::shared_ptr<GtkWebview>& webview);

/// Whether this process has started the engine (made a web view), whose helper processes then hold its stores.
bool engineStarted();

}  // namespace quarvel
