#pragma once
// What pages may use on Linux. The engine asks the program about each page's request (notifications, location,
// camera and microphone, and every other kind it has); a bar at the top of the window names the site and what it
// wants, with Allow and Block, neither of them taking Enter, and the answer is kept in the profile
// (host/permission_store.hpp) for every later request of that site and kind, across starts. The engine is told
// the kept notification decisions before a page can ask, and a notification the user clicks on the desktop brings
// the window to the front.

#include <webkit2/webkit2.h>

#include <string>

namespace quarvel {

/// Puts the permission requests of `view` to the user in its window, keeping the answers in `profileFolder`
/// ("permissions.json"). The view is already held by the window, inside an overlay (that of the find bar); the
/// prompt goes over the page and the other bars. Main thread.
void installPermissionPrompts(WebKitWebView* view, const std::string& profileFolder);

}  // namespace quarvel
