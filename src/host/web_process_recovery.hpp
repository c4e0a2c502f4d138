#pragma once
// What a web view does when the engine's web process behind it dies: the page is loaded again after a delay that
// grows with each death, and after repeated deaths in a short time the window shows a page that says so, with a
// way to try again, instead of reloading for ever.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quarvel {

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  /// Deaths counted together: more than kReloads of them within kSpan show the stopped page.
  static constexpr int kReloads = 3;
  static constexpr std::chrono::seconds kSpan{60};
  static constexpr std::chrono::milliseconds kFirstDelay{250};

  struct Action {
    enum class Kind : std::uint8_t { Reload, ShowStoppedPage };
    Kind kind;
    std::chrono::milliseconds delay{0};  // Reload: wait this long first
  };
  /// One death, at `now`.
  Action onDeath(Clock::time_point now);
  /// The user asked to try again from the stopped page: the count starts afresh.
  void reset() { deaths_.clear(); }

 private:
  std::deque<Clock::time_point> deaths_;
};

/// The stopped page for a web view that was showing `address`, in the offline page's own style: `offlinePage` with its
/// heading and text replaced. Its "Try again" link loads that address again.
std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address);

}  // namespace quarvel
