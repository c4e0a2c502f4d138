/*
 * Turns a window's spec into the plain values the Win32 engine passes to WebView2, and words its
 * setting and missing-runtime errors. environmentOptions gets its argument string from
 * browserArguments, and settingFailed its property name from settingName. The functions share no
 * state, so they can be called in any order.
 */
#include "host/win32/webview2_options.hpp"

#include <utility>

#include "host/webview_host.hpp"

namespace quarvel::win32 {

std::string browserArguments(const WindowSpec& spec) {
  // Even an empty string counts as given, and a proxy in the spec is then not added.
  if (spec.additionalBrowserArgs) return *spec.additionalBrowserArgs;
  std::string args = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  args += " --autoplay-policy=no-user-gesture-required";
  if (const auto proxy = proxyServer(spec)) args += " --proxy-server=" + *proxy;
  return args;
}

EnvironmentOptions environmentOptions(const WindowSpec& spec, std::string language) {
  EnvironmentOptions o;
  o.additionalBrowserArguments = browserArguments(spec);
  o.language = std::move(language);
  o.browserExtensionsEnabled = spec.browserExtensionsEnabled;
  // The engine casts this number to COREWEBVIEW2_SCROLLBAR_STYLE, so it must match that enum's
  // values.
  o.scrollBarStyle = spec.scrollBarStyle == ScrollBarStyle::FluentOverlay ? 1 : 0;
  return o;
}

std::string_view settingName(WebviewSettingId id) noexcept {
  switch (id) {
    case WebviewSettingId::StatusBar: return "IsStatusBarEnabled";
    case WebviewSettingId::DefaultContextMenus: return "AreDefaultContextMenusEnabled";
    case WebviewSettingId::ZoomControl: return "IsZoomControlEnabled";
    case WebviewSettingId::DevTools: return "AreDevToolsEnabled";
    case WebviewSettingId::Script: return "IsScriptEnabled";
    case WebviewSettingId::UserAgent: return "UserAgent";
    case WebviewSettingId::GeneralAutofill: return "IsGeneralAutofillEnabled";
    case WebviewSettingId::PinchZoom: return "IsPinchZoomEnabled";
    case WebviewSettingId::SwipeNavigation: return "IsSwipeNavigationEnabled";
    case WebviewSettingId::NonClientRegionSupport: return "IsNonClientRegionSupportEnabled";
  }
  // Reached only by a value outside the cases above; settingFailed would then print no name.
  return "";
}

Error settingFailed(WebviewSettingId id) {
  return Error{"the web view setting " + std::string(settingName(id)) + " could not be applied"};
}

MissingRuntimeDialog missingRuntimeDialog(std::string_view downloadUrl) {
  MissingRuntimeDialog d;
  d.link = std::string(downloadUrl);
  // The HREF must equal d.link exactly, because the dialog's callback opens a clicked address only
  // when the two match.
  d.content = "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A HREF=\"" +
              d.link + "\">" + d.link +
              "</A>\n\nYou may have it installed on another user account, but it is not available for this one.\n";
  return d;
}

}  // namespace quarvel::win32
