#pragma once
// What a web view does when its page goes wrong, decided in one place with no engine in sight.
//
// Recovery: when a process of the engine behind the view dies, the page is loaded again after a delay that grows
// with each death, and after repeated deaths in a short time the window shows a page that says so, with a way to
// try again, instead of reloading for ever. A death while the disk that holds the web view's data is full shows a
// page that says that instead, since a reload would die the same way. Either page ends the reloads until the user
// asks for a page again or the network comes back. When the engine's main process dies, the web view is made
// again, with the page it showed.
//
// Load failures (when the shell answers them; an engine may show its own error page instead): which page a failed
// top-level load gets, how long a load may wait before the window says it is connecting and before it counts as
// unanswered, and when a failure page tries its address again.
//
// The two are parts of their own behind one set of facts: recovery on every engine, load watching only where the
// shell answers failed loads (elsewhere that part is the engine's own error pages, which wait on nothing). What
// the view shows is one named Screen. Where the two meet (a page of the shell's own is up, the network comes back,
// a process dies under a failure page) the answer is given here once. A backend reports what happened in the
// engine through host/page_driver.hpp, which does the actions in their order through the engine's verbs; the
// pages' words are host/own_pages.hpp's. One policy per web view, used on its main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

/// Which process behind a web view ended, as the backend reads the engine's report.
enum class ProcessGoneKind : std::uint8_t {
  Page,    // the process that ran the page: crashed, killed, out of memory; the page is dead
  Engine,  // the engine's main process: every object of the web view is gone with it
  Other,   // a helper the engine starts again by itself, or a page that stopped answering for a while
};

/// Why a top-level load failed, as the backend reads the engine's error.
enum class LoadFailureKind : std::uint8_t {
  Cancelled,    // replaced by another load, or stopped (by the user's Esc, or the engine's stop)
  Interrupted,  // answered with nothing the view shows: turned into a download, or an answer it does not display
  Empty,        // answered with no content at all (204 No Content, 205 Reset Content)
  Refused,      // the server refused the connection
  Closed,       // the server closed or reset the connection before it answered
  NotFound,     // the server's name could not be resolved
  Unreachable,  // any other way of not reaching it: no route, a failed proxy, the engine's network part gone
  TimedOut,     // the engine gave up waiting on the server, which took the connection and said nothing
  UnusableAddress,  // the engine will not load the address (a port kept for other services, a redirect to a
                    // document made from text): often a redirect's target, not the address asked for
  Other,        // an untrusted certificate, a response the engine refused: the backend says what in a sentence
};

/// What a backend read of a finished top-level load's answer.
struct LoadAnswer {
  bool empty = false;             // the answer had no body: the view shows an empty document
  std::string_view retryAfter{};  // the answer's Retry-After header, as sent
  std::chrono::system_clock::time_point now{};  // the wall clock at the end of the load, for a Retry-After date
};

class PagePolicy {
 public:
  using Clock = std::chrono::steady_clock;
  /// Deaths counted together: more than kReloads of them within kSpan show the stopped page.
  static constexpr int kReloads = 3;
  static constexpr std::chrono::seconds kSpan{60};
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  /// A load that has shown nothing for this long gets the "Connecting…" state.
  static constexpr std::chrono::milliseconds kConnectingDelay{1000};
  /// The engine waits for ever on a server that takes the connection and says nothing: a load that has shown
  /// nothing for this long counts as unanswered.
  static constexpr std::chrono::seconds kStalledLimit{15};
  /// The waits before each automatic try of a failed address: the first, doubled after each try up to the last.
  static constexpr std::chrono::seconds kFirstRetry{2};
  static constexpr std::chrono::seconds kLongestRetry{60};
  /// The longest a server's Retry-After is waited for; a longer one is cut to it, so the window is not left on the
  /// server's busy page for hours by a mistaken header.
  static constexpr std::chrono::seconds kLongestServerWait{300};
  /// A failure page's "Try again" the user asks for while a try of its address is under way, or sooner than this
  /// after the last one, is dropped: pressing it over and over asks the server no more often than this.
  static constexpr std::chrono::seconds kTryAgainSpacing{2};

  /// The backend's timers, one of each at most: a start replaces the one running.
  enum class Timer : std::uint8_t {
    Reload,      // a dead page is loaded again
    Connecting,  // a load has shown nothing for a while
    Stalled,     // a load has shown nothing for too long
    Retry,       // a failure page tries its address again
  };
  static constexpr std::size_t kTimers = 4;

  struct Action {
    enum class Kind : std::uint8_t {
      Load,                 // load `address`
      ShowFailurePage,      // load `page` (HTML, a failed load's page) as the document at `address`
      ShowStoppedPage,      // load `page` (HTML, "This page stopped working") as the document at `address`
      ShowStorageFullPage,  // load `page` (HTML, the disk holding `folder` is full) as the document at `address`;
                            // the page is drawn with as little of the disk as the engine allows
      Resume,               // pages of the service again: undo what showing the storage page held
      LeaveAlone,           // the shell's own page keeps dying: leave the view as it is
      Recreate,             // make the web view again, with `address` as its first page
      StartTimer,           // start `timer` for `delay`, in place of one already running
      StopTimer,            // stop `timer` if it runs
      ShowConnecting,       // draw the quiet "Connecting…" state over the view
      HideConnecting,
      MakeReadable,         // give the page shown a readable default style if it has no colours of its own
    };
    Kind kind;
    std::string page{};
    std::string address{};
    std::string folder{};
    Timer timer = Timer::Reload;
    std::chrono::milliseconds delay{0};
    bool operator==(const Action&) const = default;
  };
  using Actions = std::vector<Action>;

  struct Options {
    std::string offlinePage;          // the built-in offline page's HTML, whose style the shell's pages take
    bool answersLoadFailures = true;  // off: failed loads are the engine's to show, and nothing here waits on loads
    std::string localOrigin{};        // the local content origin's address in the engine's form: where a failure
                                      // page goes that the engine will not show under the address it failed at
    bool networkAvailable = true;     // what the system's network monitor says at the start
    std::function<std::optional<std::string>()> fullFolder{};  // the folder the engine writes to whose disk is
                                                               // full, if one is (none given: never judged full)
  };
  explicit PagePolicy(Options options);
  ~PagePolicy();
  PagePolicy(const PagePolicy&) = delete;
  PagePolicy& operator=(const PagePolicy&) = delete;

  /// What the view shows, as far as the shell is concerned. The stopped and storage pages end the reloads; a
  /// failure page (only where the shell answers failed loads) is tried again; "Connecting…" is drawn over a load
  /// that has shown nothing for a while, over whatever page was up before it.
  enum class Screen : std::uint8_t { Service, Connecting, FailurePage, StoppedPage, StoragePage };
  Screen screen() const;

  /// The web view's first page is `address`.
  Actions firstPage(std::string_view address);
  /// The view's address changed: a navigation was asked for (the address turns as soon as it is), or a load was
  /// redirected. An empty address is no navigation.
  Actions addressChanged(std::string_view address);
  struct NavigationAnswer {
    bool held = false;  // the navigation must not go ahead: the engine is told to drop it
    Actions actions;
  };
  /// A top-level navigation is about to go ahead, before the engine has asked anything of the network. While a page
  /// of the shell's own is up and the disk is still full, the user's "Try again" is held here and the storage page
  /// shown again, so that the service is not asked for a page the web view cannot keep. (Reported by backends whose
  /// engine asks before it navigates; loadStarted decides the same for the others, once the load is under way.)
  /// `address` is where the navigation goes, `byUser` when the user's own gesture started it (a click on "Try
  /// again"), `now` when it was asked.
  NavigationAnswer navigationAsked(std::string_view address = {}, bool byUser = false, Clock::time_point now = {});
  /// A top-level load went ahead at `address`: one the shell asked for, or one the user or a page did. After a page
  /// of the shell's own, a load it did not ask for is the user asking for a page ("Try again").
  Actions loadStarted(std::string_view address);
  /// The load under way was redirected to `address`.
  Actions loadRedirected(std::string_view address);
  /// A top-level load began to arrive; `address` is the view's address then (the engine commits "about:blank" in
  /// place of an address it refuses to use, without reporting a failure).
  Actions loadCommitted(std::string_view address);
  /// A top-level load ended; `status` is the HTTP status of its answer (0 for none).
  Actions loadFinished(int status, const LoadAnswer& answer = {});
  /// The server asks the user to sign in and the engine waits for the answer: the load is waiting on the user now,
  /// not on the server, and is never unanswered however long the user takes.
  Actions credentialsAsked();

  struct FailureAnswer {
    bool handled = false;  // the failure is answered here: the engine must not show a page of its own for it
    Actions actions;
  };
  /// A top-level load of `address` failed; `afterCommit` when it had begun to arrive, `what` says in a sentence what
  /// failed (for Other).
  FailureAnswer loadFailed(LoadFailureKind kind, std::string_view address, std::string_view what, bool afterCommit);

  /// A process behind the view ended at `now`; `address` is the view's address then (empty when it has none).
  Actions processGone(ProcessGoneKind kind, std::string_view address, Clock::time_point now);
  /// The network monitor's news; `viewBusy` when the view is loading a page right now.
  Actions networkChanged(bool available, bool viewBusy);
  /// A timer that was started ran out; `viewBusy` as above.
  Actions timerFired(Timer timer, bool viewBusy);

 private:
  class LoadWatch;
  class AnsweredLoads;

  /// What the shell last did about dead pages. At most one thing is awaited: a reload of the page (while the
  /// service's page is up), or the load of a page of the shell's own that has been asked for.
  enum class Awaited : std::uint8_t { Nothing, Reload, OwnPage };

  std::optional<std::string> diskFull() const { return fullFolder_ ? fullFolder_() : std::nullopt; }
  bool ownPageUp() const { return shown_ != Screen::Service; }
  void remember(std::string_view address);
  void load(Actions& out, std::string address);
  void showOwnPage(Actions& out);
  void showStorageFullPage(Actions& out, std::string folder);
  void showStoppedPage(Actions& out);
  void resume(Actions& out);

  std::string offlinePage_;
  bool networkUp_;
  std::function<std::optional<std::string>()> fullFolder_;

  // Recovery, on every engine: the page shown (the service's, the stopped page or the storage page), what is
  // awaited, and the deaths counted together.
  Screen shown_ = Screen::Service;
  Awaited awaited_ = Awaited::Nothing;
  std::deque<Clock::time_point> deaths_;
  std::string firstAddress_;   // the first page, for a view made again while a page of the shell's own is up
  std::string lastAddress_;    // the page to come back to
  std::string storageFolder_;  // named by the storage page last shown

  // Load watching: the engine's own error pages, or the shell's answers to failed loads.
  std::unique_ptr<LoadWatch> loads_;
};

/// How long a server's Retry-After header `value` (seconds, or an HTTP date taken against `now`) asks to wait, cut to
/// PagePolicy::kLongestServerWait and at least a second; nothing when the value is neither.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace quarvel
