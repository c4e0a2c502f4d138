#pragma once
// What a web view does about its top-level loads that go wrong: which page a failure gets, how long a load may wait
// before the window says it is connecting and before it counts as unanswered, and when a failure page tries its
// address again. A backend reports what happened in the engine and does the actions it gets back, in their order;
// everything decided lives here, with no engine in sight. One policy per web view, used on its main thread.

#include "host/page_policy.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class LoadPolicy {
 public:
  /// A load that has shown nothing for this long gets the "Connecting…" state.
  static constexpr std::chrono::milliseconds kConnectingDelay{1000};
  /// The engine waits for ever on a server that takes the connection and says nothing: a load that has shown
  /// nothing for this long counts as unanswered.
  static constexpr std::chrono::seconds kStalledLimit{15};
  /// The waits before each automatic try of a failed address: the first, doubled after each try up to the last.
  static constexpr std::chrono::seconds kFirstRetry{2};
  static constexpr std::chrono::seconds kLongestRetry{60};

  enum class Timer : std::uint8_t { Connecting, Stalled, Retry };

  struct Action {
    enum class Kind : std::uint8_t {
      ShowPage,        // load `page` (HTML) as the document at `address`
      Load,            // load `address`
      StartTimer,      // start `timer` for `delay`, in place of one already running
      StopTimer,       // stop `timer` if it runs
      ShowConnecting,  // draw the quiet "Connecting…" state over the view
      HideConnecting,
      MakeReadable,    // give the page shown a readable default style if it has no colours of its own
    };
    Kind kind;
    std::string page{};
    std::string address{};
    Timer timer = Timer::Connecting;
    std::chrono::milliseconds delay{0};
    bool operator==(const Action&) const = default;
  };
  using Actions = std::vector<Action>;

  /// `offlinePage` is the built-in offline page's HTML, `localOrigin` the local content origin's address in the
  /// engine's form (where a page goes that the engine will not show under the address it failed at), and
  /// `networkAvailable` what the system's network monitor says at the start.
  LoadPolicy(std::string offlinePage, std::string localOrigin, bool networkAvailable);

  /// The view's address changed: a navigation was asked for (the address turns as soon as it is), or a load was
  /// redirected. An empty address is no navigation.
  Actions addressChanged(std::string_view address);
  /// A top-level load started; `address` is the view's address then.
  Actions loadStarted(std::string_view address);
  /// The load under way was redirected to `address`.
  Actions loadRedirected(std::string_view address);
  /// A top-level load began to arrive; `address` is the view's address then (the engine commits "about:blank" in
  /// place of an address it refuses to use, without reporting a failure).
  Actions loadCommitted(std::string_view address);
  /// A top-level load ended; `status` is the HTTP status of its answer (0 for none).
  Actions loadFinished(int status);

  struct FailureAnswer {
    bool handled = false;  // the failure is answered here: the engine must not show a page of its own for it
    Actions actions;
  };
  /// A top-level load of `address` failed; `afterCommit` when it had begun to arrive, `what` says in a sentence what
  /// failed (for Other).
  FailureAnswer loadFailed(LoadFailureKind kind, std::string_view address, std::string_view what, bool afterCommit);

  /// The network monitor's news; `viewBusy` when the view is loading a page right now.
  Actions networkChanged(bool available, bool viewBusy);
  /// A timer that was started ran out; `viewBusy` as above.
  Actions timerFired(Timer timer, bool viewBusy);

 private:
  enum class Cause : std::uint8_t { Refused, Closed, NotFound, Unreachable, Stalled, Other, UnusableAddress };
  void showFailure(Actions& out, Cause cause, const std::string& address, std::string_view what);
  void endWaiting(Actions& out);

  std::string offlinePage_;
  std::string localOrigin_;
  bool networkUp_;
  std::string newest_;   // the address of the newest navigation asked for
  std::string started_;  // the address the load under way had when it started
  bool connecting_ = false;  // the "Connecting…" state is shown
  bool retrying_ = false;    // the load under way is a try of the failure page's own

  struct FailurePage {
    std::string failed{};   // the address that failed, the one tried again
    std::string shownAt{};  // the address the page is shown under
    std::string page{};     // its HTML
    bool pending = true;    // shown, its own load not committed yet
    std::string newer{};    // a navigation asked for while it was pending
    bool retries = false;   // tried again by itself, on a timer
    bool retriesOnNetwork = true;  // tried again when the network comes back
  };
  std::optional<FailurePage> failure_;
  int retries_ = 0;  // automatic tries since a page other than a failure page was last shown
  std::chrono::seconds retryDelay_{0};
};

}  // namespace quarvel
