/*
 * Turns a window's spec and the shell's setup into engine-neutral options, then drives an engine
 * through creating the web view with them. No state is kept between calls; even the environment is
 * read through a `getenv` the caller passes in. `createWebview` gets its options from
 * `webviewOptions`, which leaves the proxy and background to `proxyServer` and `viewBackground`,
 * while `posixLanguage` picks a locale value and has `languageTag` convert it.
 */
#include "host/webview_host.hpp"

#include <functional>

namespace quarvel {

WebviewOptions webviewOptions(const WebviewSetup& setup, const WindowSpec& spec, bool darkTheme) {
  WebviewOptions o;
  o.profileFolder = setup.dataDirectory;
  o.cacheFolder = setup.cacheDirectory;
  o.language = setup.language;
  o.automation = setup.automation;
  // Arguments that are set but empty still take this branch: `proxyUrl` is then ignored and
  // autoplay is off.
  if (spec.additionalBrowserArgs) {
    const std::string& args = *spec.additionalBrowserArgs;
    o.engineArguments = args;
    constexpr std::string_view kProxy = "--proxy-server=";
    if (const auto at = args.find(kProxy); at != std::string::npos) {
      const std::size_t start = at + kProxy.size();
      o.proxy = args.substr(start, args.find(' ', start) - start);
    }
    o.autoplay = args.find("--autoplay-policy=no-user-gesture-required") != std::string::npos;
  } else {
    o.proxy = proxyServer(spec);
    o.autoplay = true;
  }
  o.background = viewBackground(spec);
  o.darkColorScheme = darkTheme;
  o.privateMode = spec.incognito;
  o.browserExtensions = spec.browserExtensionsEnabled;
  o.overlayScrollBars = spec.scrollBarStyle == ScrollBarStyle::FluentOverlay;
  WebviewSettings& s = o.settings;
  s.zoomControl = spec.zoomHotkeysEnabled;
  s.devTools = false;  // developer tools stay off whatever `devtools` says
  s.script = !spec.javascriptDisabled;
  s.userAgent = spec.userAgent;
  s.generalAutofill = spec.generalAutofillEnabled;
  s.pinchZoom = spec.zoomHotkeysEnabled;
  return o;
}

std::optional<std::string> proxyServer(const WindowSpec& spec) {
  if (!spec.proxyUrl) return std::nullopt;
  const Url& p = *spec.proxyUrl;
  const bool socks = p.scheme() == "socks5";
  if (!socks && p.scheme() != "http") return std::nullopt;
  const int port = p.port() ? *p.port() : (socks ? 1080 : 80);
  return std::string(socks ? "socks5://" : "http://") + std::string(p.hostname()) + ":" + std::to_string(port);
}

std::optional<Color> viewBackground(const WindowSpec& spec) {
  if (spec.transparent) return Color{0, 0, 0, 0};
  if (!spec.backgroundColor) return std::nullopt;
  Color c = *spec.backgroundColor;
  c.a = c.a == 0 ? 0 : 255;
  return c;
}

std::string languageTag(std::string_view locale) {
  // Encoding and modifier go first, so that "C.UTF-8" is recognised as "C" and "sr_RS@latin"
  // becomes "sr-RS".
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
    // An empty first entry, as in ":de", falls through to the variables below; a first entry of
    // "C" ends the search with "".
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
  if (auto r = engine.create(webviewOptions(setup, spec, darkTheme)); !r) return r;
  if (auto r = engine.installHandlers(); !r) return r;
  if (auto r = engine.registerBridge(); !r) return r;
  // Handlers and bridge are installed by now, so the first page does not start loading without
  // them.
  if (auto r = engine.navigate(setup.firstUrl); !r) return r;
  engine.followWindow();
  engine.show(spec.visible, spec.focus);
  if (spec.dragDropEnabled) engine.keepDropsFromEngine();
  return {};
}

}  // namespace quarvel
