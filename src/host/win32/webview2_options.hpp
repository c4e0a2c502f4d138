#pragma once
// What the Win32 backend tells WebView2 in its own terms, and reads from it: the environment options with the
// browser arguments, a refused setting's error, which completed navigations loaded a page, and the missing-runtime
// dialog. Plain values, without a Windows header.

#include <string>
#include <string_view>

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

/// The browser arguments: the fixed features, the autoplay policy when media may play without a gesture, then the
/// proxy server when there is one; or the window's own engine arguments in their place.
std::string browserArguments(const WebviewOptions& options);

EnvironmentOptions environmentOptions(const WebviewOptions& options);

/// The error for a setting the settings interface refused, by its property name ("IsScriptEnabled").
Error settingFailed(std::string_view property);

/// Whether a completed navigation loaded a page. After the main frame's render process exits, the runtime navigates
/// the view to an error page of its own by itself ("A new render process is created automatically and navigated to
/// an error page": COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), and that navigation completes too; taken
/// for a load, it would be the user asking for a page after the stopped page, and lift its guard. So a navigation
/// loaded a page when it succeeded or the server answered it (`httpStatus`, as for a page of the service that says
/// 404: ICoreWebView2NavigationCompletedEventArgs2), and never when its content was the runtime's error page
/// (`errorPage`: ICoreWebView2ContentLoadingEventArgs::IsErrorPage) or it failed without an answer (a connection
/// refused, a navigation cancelled or replaced: IsSuccess false, "for a navigation that ended up in an error page").
bool isPageLoad(bool success, int httpStatus, bool errorPage) noexcept;

/// The dialog shown when no WebView2 Runtime is installed.
struct MissingRuntimeDialog {
  std::string title = "Error";
  std::string content;  // with the download link in the task dialog's link markup
  std::string link;
};

MissingRuntimeDialog missingRuntimeDialog(std::string_view downloadUrl);

}  // namespace quarvel::win32
