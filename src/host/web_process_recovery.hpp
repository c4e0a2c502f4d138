#pragma once
// What a web view does when a process of the engine behind it dies: the page is loaded again after a delay that
// grows with each death, and after repeated deaths in a short time the window shows a page that says so, with a
// way to try again, instead of reloading for ever. A death while the disk that holds the web view's data is full
// shows a page that says that instead, since a reload would die the same way. Either page ends the reloads until
// the user asks for a page again or the network comes back. When the engine's main process dies, the web view is
// made again, with the page it showed.
//
// A backend reports what happened in the engine and does the actions it gets back, in their order; everything
// decided lives here, with no engine in sight. One policy per web view, used on its main thread.

#include "host/page_policy.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  /// Deaths counted together: more than kReloads of them within kSpan show the stopped page.
  static constexpr int kReloads = 3;
  static constexpr std::chrono::seconds kSpan{60};
  static constexpr std::chrono::milliseconds kFirstDelay{250};

  struct Action {
    enum class Kind : std::uint8_t {
      Load,                 // load `address`
      StartTimer,           // start the reload timer for `delay`, in place of one already running
      StopTimer,            // stop the reload timer if it runs
      ShowStoppedPage,      // load `page` (HTML, "This page stopped working") as the document at `address`
      ShowStorageFullPage,  // load `page` (HTML, the disk holding `folder` is full) as the document at `address`;
                            // the page is drawn with as little of the disk as the engine allows
      Resume,               // pages of the service again: undo what showing the storage page held
      LeaveAlone,           // the shell's own page keeps dying: leave the view as it is
      Recreate,             // make the web view again, with `address` as its first page
    };
    Kind kind;
    std::string page{};
    std::string address{};
    std::string folder{};
    std::chrono::milliseconds delay{0};
    bool operator==(const Action&) const = default;
  };
  using Actions = std::vector<Action>;

  /// `offlinePage` is the built-in offline page's HTML, whose style the shell's pages take; `fullFolder` names the
  /// folder the engine writes to whose disk is full, if one is (none given: the disk is never judged full).
  explicit WebProcessRecovery(std::string offlinePage, std::function<std::optional<std::string>()> fullFolder = {});

  /// The web view's first page is `address`.
  Actions firstPage(std::string_view address);
  /// A top-level load went ahead at `address`: one the shell asked for, or one the user or a page did. After a page
  /// of the shell's own, a load it did not ask for is the user asking for a page ("Try again").
  Actions pageLoad(std::string_view address);
  /// A process behind the view ended at `now`; `address` is the view's address then (empty when it has none).
  Actions processGone(ProcessGoneKind kind, std::string_view address, Clock::time_point now);
  /// The network monitor's news.
  Actions networkChanged(bool available);
  /// The reload timer ran out.
  Actions timerFired();

  /// Whether a page of the shell's own ended the reloads.
  bool stopped() const { return shown_ != Shown::None; }

 private:
  enum class Shown : std::uint8_t { None, StoppedPage, StorageFullPage };
  void remember(std::string_view address);
  void showStorageFullPage(Actions& out, std::string folder);
  void showStoppedPage(Actions& out);
  void resume(Actions& out);

  std::string offlinePage_;
  std::function<std::optional<std::string>()> fullFolder_;
  std::deque<Clock::time_point> deaths_;
  Shown shown_ = Shown::None;
  std::string firstAddress_;  // the first page, for a view made again while a page of the shell's own is up
  std::string lastAddress_;   // the page to come back to
  std::string storageFolder_; // named by the storage page last shown
  bool ownLoadPending_ = false;  // the next load to go ahead is the shell's own page
  bool reloadPending_ = false;   // the reload timer runs
};

}  // namespace quarvel
