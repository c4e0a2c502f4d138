#pragma once
// The sign-in dialog for a server or proxy that asks for a name and password (HTTP authentication).

#include <webkit2/webkit2.h>

#include <string>

namespace quarvel {

/// Answers `view`'s authentication requests with a dialog of the window's own, over the window, that names the
/// host the name and password go to (never the server's own words, its realm, which any page chooses).
void installSignIn(WebKitWebView* view);

/// The dialog's heading and sentence for a request from `host` (with its port when not the scheme's default) over
/// a connection that is `secure` or not, from a proxy or the site, tried again after a refusal or not.
struct SignInText {
  std::string heading, sentence;
};
SignInText signInText(const std::string& host, bool secure, bool proxy, bool retry);

}  // namespace quarvel
