#pragma once
// The page policy's answers, done in an engine. A backend implements a handful of verbs (load an address, show a
// document, run a script, draw or take away "Connecting…", make the view again, start and stop a timer, draw with
// as little of the disk as the engine allows) and reports the engine's facts to a PageDriver, which asks the policy
// and turns its answers into those verbs, in their order. What the shell tells the reader of its standard error
// about a page it gave up on is said here too, the same for every engine. Main thread only, as the policy.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "base/result.hpp"
#include "host/page_policy.hpp"

namespace quarvel {

/// What an engine does for the page policy. Each verb is done at once; a view that is gone does nothing.
class PageVerbs {
 public:
  using Timer = PagePolicy::Timer;
  virtual ~PageVerbs() = default;
  /// Loads `address` as a top-level navigation.
  virtual Result<void> load(const std::string& address) = 0;
  /// Shows `html` as the document at `address` (an engine that gives a document made from text no address of its
  /// own shows it without one).
  virtual void showDocument(const std::string& html, const std::string& address) = 0;
  /// Runs `script` in the page shown.
  virtual void runScript(std::string_view script) = 0;
  /// Draws the quiet "Connecting…" state over the view, or takes it away.
  virtual void showConnecting(bool shown) = 0;
  /// Makes the web view again from nothing, with `address` as its first page.
  virtual void makeAgain(const std::string& address) = 0;
  /// Starts `timer` for `delay`, in place of one already running; its end is reported as PageDriver::timerFired.
  virtual void startTimer(Timer timer, std::chrono::milliseconds delay) = 0;
  /// Stops `timer` if it runs.
  virtual void stopTimer(Timer timer) = 0;
  /// From now on the view is drawn with as little of the disk as the engine allows (`least`), or as before.
  virtual void useLeastDisk(bool least) = 0;
};

/// Where the driver's lines go: quarvel::report, or a test's record.
using PageReporter = std::function<void(std::string_view)>;

/// Does `actions` in order through `verbs`, for the web view `label`; `say` takes what is reported. A verb that
/// fails ends the run: its error is returned and the actions after it are not done.
Result<void> applyPageActions(const PagePolicy::Actions& actions, PageVerbs& verbs, std::string_view label,
                              const PageReporter& say);

/// A web view's page policy, with its answers done through its engine's verbs. The facts are the policy's own.
class PageDriver {
 public:
  PageDriver(PagePolicy::Options options, std::string label, PageVerbs& verbs, PageReporter say = report);

  /// The web view's first page; a load the engine refuses is returned, as a failure to make the view.
  Result<void> firstPage(std::string_view address);
  void addressChanged(std::string_view address);
  /// A top-level navigation is about to go ahead. When it must not, `drop` is called (before anything else is
  /// done) and the answer is false.
  /// `address` is where it goes, `byUser` when the user's own gesture started it.
  bool navigationAsked(const std::function<void()>& drop, std::string_view address = {}, bool byUser = false,
                       PagePolicy::Clock::time_point now = PagePolicy::Clock::now());
  void loadStarted(std::string_view address);
  void loadRedirected(std::string_view address);
  void loadCommitted(std::string_view address);
  void loadFinished(int status, const LoadAnswer& answer = {});
  void credentialsAsked();
  /// True when the failure is answered here: the engine must not show a page of its own for it.
  bool loadFailed(LoadFailureKind kind, std::string_view address, std::string_view what, bool afterCommit);
  void processGone(ProcessGoneKind kind, std::string_view address,
                   PagePolicy::Clock::time_point now = PagePolicy::Clock::now());
  void networkChanged(bool available, bool viewBusy);
  void timerFired(PagePolicy::Timer timer, bool viewBusy);

  PagePolicy::Screen screen() const { return policy_.screen(); }

 private:
  // A verb that fails after the first page leaves the view as it is, said on the error stream.
  void apply(const PagePolicy::Actions& actions);

  PagePolicy policy_;
  std::string label_;
  PageVerbs& verbs_;
  PageReporter say_;
};

}  // namespace quarvel
