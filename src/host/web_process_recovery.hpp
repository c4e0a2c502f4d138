#pragma once
// What a web view does when the engine's web process behind it dies: the page is loaded again after a delay that
// grows with each death, and after repeated deaths in a short time the window shows a page that says so, with a
// way to try again, instead of reloading for ever. A death while the disk that holds the web view's data is full
// shows a page that says that instead, since a reload would die the same way. Either page ends the reloads until
// the user asks for a page again or the network comes back.

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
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
    enum class Kind : std::uint8_t {
      Reload,               // load the page again after `delay`
      ShowStoppedPage,      // "This page stopped working"
      ShowStorageFullPage,  // the disk that holds the data is full
      Nothing,              // leave the view as it is: the shell's own page keeps dying
    };
    Kind kind;
    std::chrono::milliseconds delay{0};  // Reload: wait this long first
  };
  /// One death, at `now`; `storageFull` when the folders the engine writes to have no room left. Once a page of
  /// the shell's own has been shown, a death is that page's own process dying: the page is shown again, never the
  /// one that failed, and no more than kReloads times within kSpan.
  Action onDeath(Clock::time_point now, bool storageFull = false);
  /// The storage page was shown without a death (the disk was full before the first page): the same as a death
  /// that showed it.
  void showedStorageFullPage();
  /// The user asked for a page, or the network came back: deaths are reloaded again, counted afresh.
  void reset();
  /// Whether a page of the shell's own ended the reloads.
  bool stopped() const { return shown_ != Shown::None; }

 private:
  enum class Shown : std::uint8_t { None, StoppedPage, StorageFullPage };
  std::deque<Clock::time_point> deaths_;
  Shown shown_ = Shown::None;
};

/// Less free space than this on the disk of a folder the engine writes to counts as a full disk: a margin for the
/// engine's stores and the graphics driver's shader cache, which grow as pages are shown. The driver's cache is a
/// file mapped into the web process, which dies when a page of it cannot be backed.
inline constexpr std::uint64_t kMinimumFreeBytes = 16 * 1024 * 1024;

/// The first of `folders` whose disk has less than kMinimumFreeBytes free (a folder that does not exist yet is
/// judged by the nearest one above it that does); nothing when all have room or none can be asked.
std::optional<std::string> folderWithoutRoom(std::initializer_list<std::string_view> folders);

/// The stopped page for a web view that was showing `address`, in the offline page's own style: `offlinePage` with its
/// heading and text replaced. Its "Try again" link loads that address again.
std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address);

/// The page that says the disk holding `folder` is full, in the offline page's style; "Try again" loads `address`.
std::string storageFullPageHtml(std::string_view offlinePage, std::string_view folder, std::string_view address);

}  // namespace quarvel
