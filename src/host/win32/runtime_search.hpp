#pragma once
// Which WebView2 runtime the loader looks for: the app's own choice (the environment options' channel search and
// its user data folder) with WebView2's documented overrides laid over it, and the order and versions of the
// installed runtimes it accepts. Nothing here reads the system; the Windows loader (host/win32/webview2_loader.cpp)
// gathers the overrides and the install records and asks these functions.
//
// The rules are the ones `CreateCoreWebView2EnvironmentWithOptions` and `ICoreWebView2EnvironmentOptions7` state in
// the SDK's WebView2.idl, checked against Microsoft's WebView2Loader.dll run under Wine on the test runtime:
// an override in an environment variable comes first, then the Group Policy value of the machine, then the
// user's (an elevated process takes the machine's alone); within one source a value named by the app id, else by
// the executable's name, else `*` (never `*` for the user data folder). A browser executable folder, from any source, names a fixed runtime and nothing installed
// is searched. Installed runtimes older than the loader's minimum version are passed over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::win32 {

/// WebView2's release channels, most stable first. A channel mask has bit `1 << channel` for each channel.
enum class ReleaseChannel : unsigned { Stable = 0, Beta = 1, Dev = 2, Canary = 3 };
inline constexpr unsigned kAllReleaseChannels = 0xF;

/// The oldest runtime Microsoft's loader accepts (measured: 86.0.615.99 is passed over, 86.0.616.0 is used).
inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";

/// The overrides one source gives: the environment variables, or one registry root's Group Policy values. Each is
/// absent when the source does not set it; an empty value counts as not set.
struct RuntimeOverrides {
  std::optional<std::string> browserExecutableFolder;   // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, BrowserExecutableFolder
  std::optional<std::string> userDataFolder;            // WEBVIEW2_USER_DATA_FOLDER, UserDataFolder
  std::optional<std::string> releaseChannels;           // WEBVIEW2_RELEASE_CHANNELS, ReleaseChannels
  std::optional<std::string> channelSearchKind;         // WEBVIEW2_CHANNEL_SEARCH_KIND, ChannelSearchKind
  std::optional<std::string> releaseChannelPreference;  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE, ReleaseChannelPreference
};

/// What the loader looks for once every override is applied.
struct RuntimeSearch {
  std::optional<std::string> fixedFolder;  // a fixed runtime's folder: then no installed runtime is searched
  std::string userDataFolder;
  unsigned releaseChannels = kAllReleaseChannels;
  bool leastStableFirst = false;

  /// The channels of the mask in search order.
  std::vector<ReleaseChannel> channelOrder() const;
};

/// The app's choice with the overrides of `sources` laid over it, the first source that sets a value winning. The
/// search order comes from a channel search kind when one is set anywhere, else from the older release channel
/// preference, else from the app; each is least stable first when its text starts with the number 1 ("1", "01",
/// "+1", "1x": the number C's strtol reads), as Microsoft's loader reads it (measured).
RuntimeSearch resolveRuntimeSearch(std::string userDataFolder, unsigned releaseChannels, bool leastStableFirst,
                                   const std::vector<RuntimeOverrides>& sources);

/// A channel list ("0,2": numbers 0 stable to 3 canary, separated by commas, spaces around each allowed) as a mask,
/// as Microsoft's loader reads it (measured): an entry of digits names its channel, or none when it is past 3; an
/// empty entry names none; any other entry ("x", "-1", "3x") counts as stable. A list that names no channel gives
/// the empty mask, and then no installed runtime is taken.
unsigned parseReleaseChannels(std::string_view list);

/// Compares two dotted runtime versions number by number (a missing number counts as 0): negative, 0 or positive.
/// None when either is not a version.
std::optional<int> compareRuntimeVersions(std::string_view a, std::string_view b);

/// Whether an installed runtime's version may be used: a version not older than kMinimumRuntimeVersion.
bool isUsableRuntimeVersion(std::string_view version);

/// The channel's name as the loader appends it to a runtime's version ("beta", "dev", "canary"); "" for stable.
std::string_view releaseChannelName(ReleaseChannel channel);

}  // namespace quarvel::win32
