/*
 * Translates the shell's web view options into plain values the Win32 backend hands to WebView2,
 * and judges completed navigations; the functions share no state.
 */
#include "host/win32/webview2_options.hpp"

namespace quarvel::win32 {

std::string browserArguments(const WebviewOptions& options) {
  // Even an empty string counts as set here, so autoplay and proxy are then ignored.
  if (options.engineArguments) return *options.engineArguments;
  std::string args = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  if (options.autoplay) args += " --autoplay-policy=no-user-gesture-required";
  if (options.proxy) args += " --proxy-server=" + *options.proxy;
  return args;
}

EnvironmentOptions environmentOptions(const WebviewOptions& options) {
  // Fields not assigned below keep the defaults declared in the struct.
  EnvironmentOptions o;
  o.additionalBrowserArguments = browserArguments(options);
  o.language = options.language;
  o.browserExtensionsEnabled = options.browserExtensions;
  o.scrollBarStyle = options.overlayScrollBars ? 1 : 0;
  return o;
}

Error settingFailed(std::string_view property) {
  return Error{"the web view setting " + std::string(property) + " could not be applied"};
}

bool isPageLoad(bool success, int httpStatus, bool errorPage) noexcept {
  // A failure with status 503 counts as a load, one with status 0 does not.
  return !errorPage && (success || httpStatus > 0);
}

MissingRuntimeDialog missingRuntimeDialog(std::string_view downloadUrl) {
  MissingRuntimeDialog d;
  d.link = std::string(downloadUrl);
  // The HREF must equal `d.link` exactly, because the dialog's click callback opens only an
  // address matching it.
  d.content = "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A HREF=\"" +
              d.link + "\">" + d.link +
              "</A>\n\nYou may have it installed on another user account, but it is not available for this one.\n";
  return d;
}

}  // namespace quarvel::win32
