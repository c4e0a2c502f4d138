#pragma once
// Browser automation on Linux: WebKit's WebDriver starts the program with automation allowed, and the session it
// opens drives the window's own web view.

#include <webkit2/webkit2.h>

#include <functional>

namespace quarvel {

/// Hands the web view that `view` gives (one created as automation-controlled; null once it is gone) to every
/// automation session the engine starts in `context`. Main thread.
void handWebViewToAutomation(WebKitWebContext* context, std::function<WebKitWebView*()> view);

}  // namespace quarvel
