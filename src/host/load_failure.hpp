#pragma once
// What a window shows in place of a top-level page that could not be loaded: the built-in offline page when the
// network failed (the service could not be reached at all), or the offline page's own style with a heading and a
// sentence that say what failed otherwise (an untrusted certificate, a response the engine refused). Either is shown
// under the failed address, so that reloading it tries that address again.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

enum class LoadFailureKind : std::uint8_t {
  Network,  // name resolution, refused or reset connections, time-outs, no route
  Other,    // TLS errors, responses the engine reports as failures
};

/// A page in the offline page's style: `offlinePage` with its heading replaced by `heading` (the shell's own markup)
/// and its sentence by `sentence` (plain text, escaped) and a "Try again" link to `retryAddress`. The link offers only web and local-origin
/// addresses, never one that would run script.
std::string problemPageHtml(std::string_view offlinePage, std::string_view heading, std::string_view sentence,
                            std::string_view retryAddress);

/// The page for a failure of `kind` at `address`, made from `offlinePage` (the built-in offline page); `what` says
/// in a sentence what failed (shown for Other only, whose "Try again" link loads `address` again).
std::string loadFailurePageHtml(LoadFailureKind kind, std::string_view what, std::string_view address,
                                std::string_view offlinePage);

}  // namespace quarvel
