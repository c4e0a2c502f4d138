#pragma once
// The program's own WebView2 loader: it finds an installed runtime the way WebView2's documented rules say
// (WebView2's environment variables, then the install records of each release channel in search order) and
// creates the environment through the runtime's own entry point, so no loader library has to ship beside the
// executable.
#include <windows.h>

#include <optional>
#include <string>

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace quarvel::win32 {

/// Which release channels to look for, and in which order.
struct ChannelSearch {
  unsigned releaseChannels = 0xF;  // bit 0 stable, 1 beta, 2 dev, 3 canary
  bool leastStableFirst = false;
};

struct WebviewRuntime {
  std::wstring folder;   // holds EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;  // e.g. "145.0.3800.47"
  bool fixedFolder = false;  // named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER rather than installed
};

/// The runtime the loader would use: the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER when that is set (and
/// only that), else the first installed channel of the search (WEBVIEW2_RELEASE_CHANNELS,
/// WEBVIEW2_CHANNEL_SEARCH_KIND and WEBVIEW2_RELEASE_CHANNEL_PREFERENCE override `search`), per machine before per
/// user. None when nothing usable is found.
std::optional<WebviewRuntime> findWebviewRuntime(ChannelSearch search = {});

/// Starts creating an environment on the runtime found with the options' channel search; the handler is called on
/// this thread's message loop. WEBVIEW2_USER_DATA_FOLDER, when set, replaces `userDataFolder`.
HRESULT createWebviewEnvironment(const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quarvel::win32
