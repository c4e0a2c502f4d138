/*
 * Turns a window's specification and the desktop's locale into engine-neutral values, and drives
 * an engine through creating the web view. createWebview takes the background and the settings
 * list from the helpers here and stops at the first step that fails, handing that error back. The
 * window is therefore shown only after the first navigation was accepted.
 */
#include "host/webview_host.hpp"

#include <functional>

namespace quarvel {

std::vector<WebviewSetting> webviewSettings(const WindowSpec& spec) {
  std::vector<WebviewSetting> s;
  s.reserve(10);
  s.emplace_back(WebviewSettingId::StatusBar, false, 1);
  s.emplace_back(WebviewSettingId::DefaultContextMenus, true, 1);
  s.emplace_back(WebviewSettingId::ZoomControl, spec.zoomHotkeysEnabled, 1);
  s.emplace_back(WebviewSettingId::DevTools, false, 1);  // developer tools stay off whatever `devtools` says
  s.emplace_back(WebviewSettingId::Script, !spec.javascriptDisabled, 1);
  // Without a user agent of its own the window gets no entry at all, rather than an empty one, so
  // the list has nine or ten entries.
  if (spec.userAgent) s.emplace_back(WebviewSettingId::UserAgent, *spec.userAgent, 2);
  s.emplace_back(WebviewSettingId::GeneralAutofill, spec.generalAutofillEnabled, 4);
  s.emplace_back(WebviewSettingId::PinchZoom, spec.zoomHotkeysEnabled, 5);
  s.emplace_back(WebviewSettingId::SwipeNavigation, false, 6);
  s.emplace_back(WebviewSettingId::NonClientRegionSupport, true, 9);
  return s;
}

std::optional<std::string> proxyServer(const WindowSpec& spec) {
  if (!spec.proxyUrl) return std::nullopt;
  const Url& p = *spec.proxyUrl;
  const bool socks = p.scheme() == "socks5";
  if (!socks && p.scheme() != "http") return std::nullopt;
  const int port = p.port() ? *p.port() : (socks ? 1080 : 80);
  return std::string(socks ? "socks5://" : "http://") + std::string(p.hostname()) + ":" + std::to_string(port);
}

std::optional<Color> controllerBackground(const WindowSpec& spec) {
  // Transparency wins over any colour given.
  if (spec.transparent) return Color{0, 0, 0, 0};
  if (!spec.backgroundColor) return std::nullopt;
  Color c = *spec.backgroundColor;
  // Only a fully clear colour stays clear: alpha 128 becomes 255.
  c.a = c.a == 0 ? 0 : 255;
  return c;
}

std::string languageTag(std::string_view locale) {
  // Cuts the encoding and modifier before the comparison, so "C.UTF-8" also counts as "C". With
  // neither present the whole name is kept.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "";
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::string posixLanguage(const std::function<const char*(const char*)>& getenv) {
  // LANGUAGE is a colon-separated list of preferences; only its first entry names one language.
  if (const char* list = getenv("LANGUAGE"); list && *list) {
    const std::string_view first = std::string_view(list).substr(0, std::string_view(list).find(':'));
    // "de:en" gives "de", while ":en" has an empty first entry and falls through to the variables
    // below. "C" here ends the search with "".
    if (!first.empty()) return languageTag(first);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = getenv(name); v && *v) return languageTag(v);
  return "";
}

Result<void> createWebview(WebviewEngine& engine, const WebviewSetup& setup, const WindowSpec& spec,
                           std::string_view downloadUrl, bool darkTheme) {
  if (!engine.runtimeAvailable()) {
    engine.showMissingRuntimeDialog(downloadUrl);
    return Error{std::string(kMissingRuntimeError)};
  }
  if (auto r = engine.createEnvironment(setup.dataDirectory, spec, setup.language, setup.automation); !r) return r;
  if (auto r = engine.createController(controllerBackground(spec), spec.incognito); !r) return r;
  engine.setPreferredColorScheme(darkTheme);
  for (const WebviewSetting& s : webviewSettings(spec))
    if (auto r = engine.applySetting(s); !r) return r;
  // Handlers and bridge go in before the navigation, so they are in place when the first page
  // starts to load.
  if (auto r = engine.installHandlers(); !r) return r;
  if (auto r = engine.registerBridge(); !r) return r;
  if (auto r = engine.navigate(setup.firstUrl); !r) return r;
  engine.followWindow();
  engine.show(spec.visible, spec.focus);
  if (spec.dragDropEnabled) engine.keepDropsFromEngine();
  return {};
}

}  // namespace quarvel
