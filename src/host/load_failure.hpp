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

/// The page for a failure of `kind` at `address`, made from `offlinePage` (the built-in offline page); `what` says
/// in a sentence what failed (shown for Other only, whose "Try again" link loads `address` again).
std::string loadFailurePageHtml(LoadFailureKind kind, std::string_view what, std::string_view address,
                                std::string_view offlinePage);

}  // namespace quarvel
