#pragma once
// Failed top-level loads in a Linux web view: the page shown in their place (host/load_failure.hpp), a time limit
// for a server that takes a connection and never answers, and the start page loaded again when the system
// reports that the network is back.

#include <webkit2/webkit2.h>

#include <string>

namespace quarvel {

/// Watches `view`'s top-level loads for as long as the view lives. `startPage` is what a view showing a failure
/// page loads when the network comes back; `offlinePage` is the built-in offline page's HTML. Main thread.
void watchLoadFailures(WebKitWebView* view, std::string startPage, std::string offlinePage);

}  // namespace quarvel
