#pragma once
// Failed top-level loads in a Linux web view: the engine's side of host/load_policy.hpp. The watcher reads the
// engine's loads, errors, the network monitor and its own timers into the policy's facts, and does what the policy
// answers: shows a failure page, loads an address again, draws the "Connecting…" state over the view.

#include <webkit2/webkit2.h>

#include <string>

namespace quarvel {

/// Watches `view`'s top-level loads for as long as the view lives. `offlinePage` is the built-in offline page's
/// HTML. Main thread.
void watchLoadFailures(WebKitWebView* view, std::string offlinePage);

}  // namespace quarvel
