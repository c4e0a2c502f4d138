#pragma once
// What the Win32 backend tells WebView2 in its own terms: the environment options, the browser arguments, the
// settings' property names and the missing-runtime dialog. Plain values, without a Windows header.

#include <string>
#include <string_view>

#include "app/manifest.hpp"
#include "backend/backend.hpp"
#include "base/result.hpp"

namespace quarvel::win32 {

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

/// The browser arguments: the fixed features and autoplay policy, then a proxy server when one is given; or the
/// window's own `additionalBrowserArgs` in their place.
std::string browserArguments(const WindowSpec& spec);

EnvironmentOptions environmentOptions(const WindowSpec& spec, std::string language);

/// The setting's property name in the settings interface ("IsStatusBarEnabled", ...).
std::string_view settingName(WebviewSettingId id) noexcept;

/// The error for a setting the settings interface refused.
Error settingFailed(WebviewSettingId id);

/// The dialog shown when no WebView2 Runtime is installed.
struct MissingRuntimeDialog {
  std::string title = "Error";
  std::string content;  // with the download link in the task dialog's link markup
  std::string link;
};

MissingRuntimeDialog missingRuntimeDialog(std::string_view downloadUrl);

}  // namespace quarvel::win32
