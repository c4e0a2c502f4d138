#pragma once
// The web view host: how a window's web view is configured, and the order in which an engine is driven to create
// it. The values are the engine-neutral decisions; each platform's engine (backend/backend.hpp) maps them onto its own
// interfaces.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.hpp"
#include "backend/backend.hpp"
#include "base/result.hpp"

namespace quarvel {

inline constexpr std::string_view kMissingRuntimeError = "Could not find the webview runtime, make sure it is installed";

/// The options of a window's web view: the setup's folders and language, the window's network, sound, colours and
/// settings. A window with its own browser command line (`additionalBrowserArgs`) gets it as the engine's
/// arguments, and its proxy (`--proxy-server=`) and autoplay (`--autoplay-policy=no-user-gesture-required`) are
/// read from that line alone; otherwise media play without a gesture and the proxy is `proxyServer`'s.
WebviewOptions webviewOptions(const WebviewSetup& setup, const WindowSpec& spec, bool darkTheme);

/// The proxy server a window's traffic goes through ("socks5://host:1080", "http://host:80"): its `proxyUrl` when
/// that is a SOCKS5 or HTTP address (the scheme's usual port when it names none), else nothing.
std::optional<std::string> proxyServer(const WindowSpec& spec);

/// The view's background: the given colour with alpha 0 or 255 (engines take nothing between), or fully
/// transparent for a transparent window; nothing without a colour.
std::optional<Color> viewBackground(const WindowSpec& spec);

/// A POSIX locale name ("en_US.UTF-8") as a language tag ("en-US"); "" for "C", "POSIX" or nothing.
std::string languageTag(std::string_view posixLocale);

/// The language a Linux desktop asks for, from its locale variables in the usual order: the first entry of
/// `LANGUAGE`, then `LC_ALL`, `LC_MESSAGES` and `LANG` (the first that is set and not empty), as a language tag.
std::string posixLanguage(const std::function<const char*(const char*)>& getenv);

/// Creates the web view in the fixed order: runtime check (the dialog, then the missing-runtime error), the view
/// with its options, event handlers, bridge, first navigation, following the window, visibility and focus, drops.
/// The first step that fails ends it with that step's error. Main thread.
Result<void> createWebview(WebviewEngine& engine, const WebviewSetup& setup, const WindowSpec& spec,
                           std::string_view downloadUrl, bool darkTheme = false);

}  // namespace quarvel
