#pragma once
// Links to other apps on Linux. A navigation to an address the engine cannot show (mailto:, tel:, any scheme of
// another app's) goes nowhere in the view: the window asks first, "Open <the app>?", naming the scheme and the app
// the system has for it (GIO's default handler of x-scheme-handler/<scheme>), Enter opens and Esc cancels, and only
// then the address is handed to that app through GIO, never through a shell. With no app for the scheme the window
// says so. The page's links are put through the gate of host/external_link_policy.hpp.

#include <webkit2/webkit2.h>

namespace quarvel {

/// Gives `view` those prompts. Its navigation decisions are seen here first, so this is installed before any other
/// handler of "decide-policy". Main thread.
void installExternalLinks(WebKitWebView* view);

}  // namespace quarvel
