#pragma once
// The program's own WebView2 loader: it finds a runtime where Microsoft's loader finds one and creates the
// environment through the runtime's own entry point, so no loader library has to ship beside the executable.
//
// What it reads, in the order Microsoft's WebView2Loader.dll reads it (measured under Wine with registry traces):
//   - the overrides: WebView2's environment variables, then the Group Policy values under
//     `Software\Policies\Microsoft\Edge\WebView2\<setting>` of HKLM, then of HKCU, each value named by the app id,
//     the executable's name or `*` (host/win32/runtime_search.hpp decides between them). A process at high
//     integrity level or above (elevated) reads the machine's policies alone: the environment and HKCU are the
//     user's to write, and they would choose the library it loads;
//   - a fixed runtime's folder when an override names one (its version from the engine library's version block);
//   - else, for each release channel in search order, the install record
//     `Software\Microsoft\EdgeUpdate\ClientState\{channel}` value `EBWebView` in the 32-bit registry view, of HKLM
//     then of HKCU: the runtime's folder, whose last name is its version. A record whose version is older than the
//     loader's minimum, or whose folder lacks the engine library, is passed over.
// WebView2.idl documents the overrides without the integrity rule, which Microsoft's loader keeps all the same
// (tests/wine/loader_e2e.sh runs it at both levels).
#include <windows.h>

#include <optional>
#include <string>

#include "host/win32/runtime_search.hpp"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace quarvel::win32 {

/// Which release channels the app looks for, and in which order (the environment options' values).
struct ChannelSearch {
  unsigned releaseChannels = kAllReleaseChannels;
  bool leastStableFirst = false;
};

struct WebviewRuntime {
  std::wstring folder;   // holds EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;  // e.g. "145.0.3800.47"
  ReleaseChannel channel = ReleaseChannel::Stable;
  bool fixedFolder = false;  // named by an override rather than installed
};

/// The runtime the loader would use for the app's channel search, with every override applied; none when nothing
/// usable is found.
std::optional<WebviewRuntime> findWebviewRuntime(ChannelSearch search = {});

/// Starts creating an environment on the runtime found with the options' channel search; the handler is called on
/// this thread's message loop. An override of the user data folder replaces `userDataFolder`.
HRESULT createWebviewEnvironment(const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quarvel::win32
