#pragma once
// The application manifest: the program's compiled-in configuration, and the definition of one window.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/url.hpp"

namespace quarvel {

/// A window's address: an external URL, or a path inside the application's own content.
struct AppContentPath {
  std::string path;
  friend bool operator==(const AppContentPath&, const AppContentPath&) = default;
};
using WindowUrl = std::variant<Url, AppContentPath>;

/// Four bytes red, green, blue, alpha.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

/// A margin in physical pixels that a window must keep from the work area's edges.
struct OverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};
/// `true`: keep the window inside the work area; `false`: no limit; a margin: keep that far inside.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class Theme : std::uint8_t { Light, Dark };
/// The first value is the platform's normal title bar.
enum class TitleBarStyle : std::uint8_t { Visible, Transparent, Overlay };
enum class BackgroundThrottling : std::uint8_t { Disabled, Suspend, Throttle };
enum class ScrollBarStyle : std::uint8_t { Default, FluentOverlay };

/// Visual effects behind a window's content.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

/// One window definition. Field order is declaration order; comments give the JSON key and alias.
struct WindowSpec {
  std::string label = "main";
  bool create = true;
  WindowUrl url = AppContentPath{"index.html"};
  std::optional<std::string> userAgent;  // user-agent
  bool dragDropEnabled = true;           // drag-drop-enabled
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;                 // min-width
  std::optional<double> minHeight;                // min-height
  std::optional<double> maxWidth;                 // max-width
  std::optional<double> maxHeight;                // max-height
  std::optional<PreventOverflow> preventOverflow;  // prevent-overflow
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Shell App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;          // always-on-bottom
  bool alwaysOnTop = false;             // always-on-top
  bool visibleOnAllWorkspaces = false;  // visible-on-all-workspaces
  bool contentProtected = false;        // content-protected
  bool skipTaskbar = false;             // skip-taskbar
  std::optional<std::string> windowClassname;
  bool noRedirectionBitmap = false;  // no-redirection-bitmap
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;        // title-bar-style
  std::optional<LogicalPosition> trafficLightPosition;         // traffic-light-position
  bool hiddenTitle = false;                                    // hidden-title
  bool acceptFirstMouse = false;                               // accept-first-mouse
  std::optional<std::string> tabbingIdentifier;                // tabbing-identifier
  std::optional<std::string> additionalBrowserArgs;            // additional-browser-args
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;  // window-effects
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxyUrl;                    // proxy-url
  bool zoomHotkeysEnabled = false;                // zoom-hotkeys-enabled
  bool browserExtensionsEnabled = false;          // browser-extensions-enabled
  bool useHttpsScheme = false;                    // use-https-scheme
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;                      // background-color
  std::optional<BackgroundThrottling> backgroundThrottling;  // background-throttling
  bool javascriptDisabled = false;                           // javascript-disabled
  bool allowLinkPreview = true;                              // allow-link-preview
  bool disableInputAccessoryView = false;  // disable-input-accessory-view, disable_input_accessory_view
  std::optional<std::string> dataDirectory;                   // data-directory
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;  // data-store-identifier
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;    // scroll-bar-style
  bool limitNavigationsToAppBoundDomains = false;  // limit-navigations-to-app-bound-domains
  std::optional<std::string> activityName;                // activity-name
  std::optional<std::string> createdByActivityName;       // created-by-activity-name
  std::optional<std::string> requestedBySceneIdentifier;  // requested-by-scene-identifier
  bool generalAutofillEnabled = true;                     // general-autofill-enabled

  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

/// Reads a window definition from a JSON object. Absent keys take their defaults. Fails, naming the key, on a
/// key given twice (also as key and alias), a key that is not a window field, or a value of the wrong type.
///
/// Accepted value forms beyond the plain JSON types:
/// - `url`: a text; an absolute URL is external, anything else is a path in the application's content;
/// - `preventOverflow`: `true`/`false`, or `{"width": u32, "height": u32}`;
/// - `backgroundColor` (and the `color` of `windowEffects`): "#rrggbb", "#rrggbbaa" (hex digits of either
///   case), or an array `[r, g, b]` / `[r, g, b, a]` of integers 0-255 (alpha defaults to 255);
/// - `theme`: "light" or "dark"; `titleBarStyle`: "Visible", "Transparent" or "Overlay";
///   `backgroundThrottling`: "disabled", "suspend" or "throttle"; `scrollBarStyle`: "default" or "fluentOverlay";
/// - `trafficLightPosition`: `{"x": number, "y": number}`; `proxyUrl`: an absolute URL;
/// - `windowEffects`: `{"effects": [text...], "state": text, "radius": number, "color": colour}`, each optional;
/// - `dataStoreIdentifier`: an array of 16 integers 0-255.
Result<WindowSpec> readWindowSpec(const Json& object);
/// The same from JSON text; a member named twice in any object of the text is refused.
Result<WindowSpec> readWindowSpecText(std::string_view jsonText);

/// Where the front end's files come from: a folder (used only by the build) or a URL.
struct FrontendFolder {
  std::string path;
  friend bool operator==(const FrontendFolder&, const FrontendFolder&) = default;
};
using FrontendSource = std::variant<FrontendFolder, Url>;

/// How the web view runtime is installed with the application. Only whether it is the fixed-runtime mode, and
/// that mode's path, matter at run time.
struct WebviewInstallMode {
  enum class Kind : std::uint8_t { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };
  Kind kind = Kind::DownloadBootstrapper;
  bool silent = true;
  std::string fixedRuntimePath;  // only for FixedRuntime

  bool isFixedRuntime() const noexcept { return kind == Kind::FixedRuntime; }
};

struct AppManifest {
  std::optional<std::string> productName;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSpec> windows;
  bool freezePrototype = false;
  std::optional<std::string> contentSecurityPolicy;
  FrontendSource frontendSource = FrontendFolder{"../dist"};
  std::vector<std::string> bundleIcons;
  /// Values only other platforms' packaging reads; the running program never looks at them.
  std::map<std::string, std::string> packaging;
  WebviewInstallMode webviewInstallMode;
  std::map<std::string, Json> moduleConfig;
};

}  // namespace quarvel
