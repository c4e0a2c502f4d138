#pragma once
// The web view host: how a window's web view is configured, and the order in which an engine is driven to create
// it. The values are the engine-neutral decisions; each platform's engine maps them onto its own interfaces.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.hpp"
#include "base/result.hpp"

namespace quarvel {

inline constexpr std::string_view kMissingRuntimeError = "Could not find the webview runtime, make sure it is installed";

/// One web view setting, in application order. `level` is the settings interface generation that carries it
/// (1 for the first); an engine without that generation skips the setting.
struct WebviewSetting {
  std::string_view name;
  std::variant<bool, std::string> value;
  int level = 1;
};
/// The settings a window's web view gets, in the order they are applied.
std::vector<WebviewSetting> webviewSettings(const WindowSpec& spec);

/// The browser arguments: the fixed features and autoplay policy, then a proxy server when one is given; or the
/// window's own `additionalBrowserArgs` in their place.
std::string browserArguments(const WindowSpec& spec);

/// The controller's default background: the given colour with alpha 0 or 255 (the engine takes nothing between),
/// or fully transparent for a transparent window; nothing without a colour.
std::optional<Color> controllerBackground(const WindowSpec& spec);

struct EnvironmentOptions {
  std::string additionalBrowserArguments;
  std::string language;
  std::string targetCompatibleBrowserVersion = "145.0.3800.47";
  bool allowSingleSignOnUsingOSPrimaryAccount = false;
  bool exclusiveUserDataFolderAccess = false;
  bool customCrashReportingEnabled = false;
  bool trackingPreventionEnabled = true;
  bool browserExtensionsEnabled = false;
  int channelSearchKind = 0;
  int releaseChannels = 0xF;
  int scrollBarStyle = 0;
};
EnvironmentOptions environmentOptions(const WindowSpec& spec, std::string language);

/// The dialog shown when no web view runtime is installed.
struct MissingRuntimeDialog {
  std::string title = "Error";
  std::string content;  // with the download link in the dialog's link markup
  std::string link;
};
MissingRuntimeDialog missingRuntimeDialog(std::string_view downloadUrl);

/// Whether a runtime's registered version names an installed runtime: dot-separated decimal numbers, not all of
/// them zero (an uninstalled runtime leaves "0.0.0.0" or nothing behind).
bool isInstalledRuntimeVersion(std::string_view version);

/// A POSIX locale name ("en_US.UTF-8") as a language tag ("en-US"); "" for "C", "POSIX" or nothing.
std::string languageTag(std::string_view posixLocale);

/// What the host sequence asks of an engine, step by step.
class WebviewEngine {
 public:
  enum class SettingResult { Applied, Unsupported, Failed };
  virtual ~WebviewEngine() = default;
  virtual Result<void> createUserDataFolder(const std::string& folder) = 0;
  virtual bool runtimeAvailable() const = 0;
  /// Shows the dialog and returns once the user has closed it.
  virtual void showMissingRuntimeDialog(const MissingRuntimeDialog& dialog) = 0;
  virtual Result<void> createEnvironment(const std::string& folder, const EnvironmentOptions& options,
                                         bool automation) = 0;
  virtual Result<void> createController(std::optional<Color> background, bool incognito) = 0;
  virtual void setPreferredColorScheme(bool dark) = 0;
  virtual SettingResult applySetting(const WebviewSetting& setting) = 0;
  virtual Result<void> installHandlers() = 0;
  virtual Result<void> registerBridge() = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual void followWindow() = 0;
  virtual void show(bool visible, bool focus) = 0;
  virtual void takeDrops() = 0;
};

struct WebviewPlan {
  const WindowSpec* spec = nullptr;
  std::string userDataFolder;
  std::string firstUrl;
  std::string language;
  std::string downloadUrl;
  bool darkTheme = false;
  bool automation = false;
};

/// Creates the web view in the fixed order: folder, runtime check (the dialog, then the missing-runtime error),
/// environment, controller, colour scheme, settings (an unsupported one is skipped, a failing one fails), event
/// handlers, bridge, first navigation, following the window, visibility and focus, drops.
Result<void> createWebview(WebviewEngine& engine, const WebviewPlan& plan);

}  // namespace quarvel
