#include "host/page_policy.hpp"

#include <algorithm>
#include <utility>

#include "host/own_pages.hpp"

namespace quarvel {


namespace {

using Action = PagePolicy::Action;
using Kind = Action::Kind;
using Timer = PagePolicy::Timer;

Action startTimer(Timer timer, std::chrono::milliseconds delay) {
  return {.kind = Kind::StartTimer, .timer = timer, .delay = delay};
}
Action stopTimer(Timer timer) { return {.kind = Kind::StopTimer, .timer = timer}; }

}  // namespace

// ---- Load watching ---------------------------------------------------------------------------------------------

// The half of the policy that watches top-level loads. As it stands here it is an engine that shows its own error
// pages: every failed load is the engine's to show, and nothing waits on a load.
class PagePolicy::LoadWatch {
 public:
  virtual ~LoadWatch() = default;
  /// Service, Connecting or FailurePage: what the loads put on the screen.
  virtual Screen screen() const { return Screen::Service; }
  virtual void addressChanged(std::string_view) {}
  /// The address that failed, when a load starting at `address` is the failure page's own.
  virtual std::optional<std::string> failurePageLoad(std::string_view) const { return std::nullopt; }
  /// The address to come back to when the page at `address` dies: under a failure page, the one that failed.
  virtual std::string_view comeBackTo(std::string_view address) const { return address; }
  /// A load went ahead that is not the failure page's own.
  virtual void loadStarted(Actions&, std::string_view) {}
  virtual void loadRedirected(std::string_view) {}
  virtual void loadCommitted(Actions&, std::string_view) {}
  virtual void loadFinished(Actions&, int, const LoadAnswer&) {}
  /// The user is asked to sign in: the load under way waits on the user.
  virtual void credentialsAsked(Actions&) {}
  /// True when the user's navigation to `address` must be dropped: a "Try again" asked for too often.
  virtual bool holdTry(std::string_view, bool, Clock::time_point) { return false; }
  /// True when the failure is answered here.
  virtual bool loadFailed(Actions&, LoadFailureKind, std::string_view, std::string_view, bool) { return false; }
  /// The network came back while no page of the shell's own that ends the reloads is up.
  virtual void networkBack(Actions&, bool) {}
  /// One of the load timers ran out.
  virtual void timerFired(Actions&, Timer, bool) {}
  /// The policy asked for a load: a failure page still on its way will not arrive.
  virtual void loadAsked() {}
  /// A page of the shell's own that ends the reloads is shown: it ends a failure page too.
  virtual void ownPageShown(Actions&) {}
  /// The web view is made again from nothing: no load of the old one goes on.
  virtual void viewMadeAgain(Actions&) {}
};

// The shell answers failed loads: a failure page of its own for a load that failed or never answered, tried again
// by itself, and "Connecting…" over a load that has shown nothing for a while.
class PagePolicy::AnsweredLoads final : public LoadWatch {
 public:
  AnsweredLoads(PagePolicy& policy, std::string localOrigin)
      : policy_(policy), localOrigin_(std::move(localOrigin)) {}

  Screen screen() const override {
    if (overlay_ == Overlay::Connecting) return Screen::Connecting;
    // A busy server's own page, asked again at the time it gave, is the service's page.
    return stage_ == Stage::None || failure_.page.empty() ? Screen::Service : Screen::FailurePage;
  }

  void addressChanged(std::string_view address) override {
    if (address.empty()) return;
    newest_ = address;
    if (stage_ == Stage::Arriving && address != failure_.shownAt) failure_.newer = address;
  }

  std::optional<std::string> failurePageLoad(std::string_view address) const override {
    if (stage_ == Stage::Arriving && address == failure_.shownAt) return failure_.failed;
    return std::nullopt;
  }

  std::string_view comeBackTo(std::string_view address) const override {
    return stage_ != Stage::None && address == failure_.shownAt ? std::string_view(failure_.failed) : address;
  }

  bool holdTry(std::string_view address, bool byUser, Clock::time_point now) override {
    // The user asking for a failure page's address again: one try at a time, and not sooner than the spacing after
    // the last one, however often "Try again" is pressed.
    if (!byUser || stage_ == Stage::None || address.empty() || address != failure_.failed) return false;
    if (waiting_ || (lastTry_ != Clock::time_point{} && now - lastTry_ < kTryAgainSpacing)) return true;
    lastTry_ = now;
    return false;
  }

  void loadStarted(Actions& out, std::string_view address) override {
    started_ = address.empty() ? newest_ : std::string(address);
    waiting_ = true;
    out.push_back(startTimer(Timer::Connecting, kConnectingDelay));
    out.push_back(startTimer(Timer::Stalled, kStalledLimit));
  }

  void loadRedirected(std::string_view address) override {
    // Still the same load: its limits go on, for the address it now has.
    if (!address.empty() && !started_.empty()) started_ = address;
  }

  void loadCommitted(Actions& out, std::string_view address) override {
    // A try of a failure page's own that arrives may still turn out to be nothing (an empty answer, a redirect the
    // engine will not follow): its waits go on growing then.
    triesBeforeCommit_ = ownTry_ ? retries_ : 0;
    endWaiting(out);
    shownAny_ = true;
    committed_ = address;
    if (stage_ == Stage::Arriving && address == failure_.shownAt) {
      // The engine may show a failure page even after a navigation asked for later has started, in its place: that
      // navigation is asked for again, and the failure is over.
      if (!failure_.newer.empty()) {
        out.push_back(stopTimer(Timer::Retry));
        std::string newer = std::exchange(failure_.newer, {});
        endFailure();
        policy_.load(out, std::move(newer));
        return;
      }
      stage_ = Stage::Up;
      return;
    }
    if (address == "about:blank" && !started_.empty() && started_ != "about:blank") {
      showFailure(out, FailureCause::UnusableAddress, started_, {});
      return;
    }
    // Any other page ends the failure, and the next one is tried again soon.
    endFailure();
    retries_ = 0;
    out.push_back(stopTimer(Timer::Retry));
  }

  void loadFinished(Actions& out, int status, const LoadAnswer& answer) override {
    if (stage_ == Stage::Arriving) return;
    const bool current = !committed_.empty() && committed_ == newest_;
    // An answer with nothing in it leaves the window one blank colour: it gets a page that says so, and is tried
    // again, as a server that did not answer is.
    if (answer.empty && status >= 200 && status <= 299 && current) {
      retries_ = triesBeforeCommit_;
      showFailure(out, FailureCause::Empty, committed_, {});
      return;
    }
    // A server's own error page often has no style at all: its black text would be lost on the dark background.
    if ((status >= 500 && status <= 599) || status == 429) out.push_back({.kind = Kind::MakeReadable});
    // A busy server that says when to come back is asked again then; the page it sent stays up meanwhile.
    if ((status == 503 || status == 429) && current && !answer.retryAfter.empty()) {
      if (auto delay = retryAfterDelay(answer.retryAfter, answer.now)) {
        failure_ = FailurePage{.failed = committed_, .shownAt = committed_, .retry = Retry::ByItself};
        stage_ = Stage::Up;
        retryDelay_ = *delay;
        out.push_back(startTimer(Timer::Retry, *delay));
      }
    }
  }

  void credentialsAsked(Actions& out) override { endWaiting(out); }

  bool loadFailed(Actions& out, LoadFailureKind kind, std::string_view address, std::string_view what,
                  bool afterCommit) override {
    // A page of the shell's own on its way replaced the load: its end is no failure.
    const bool ownPageComing = policy_.awaited_ == Awaited::OwnPage || stage_ == Stage::Arriving;
    if (kind == LoadFailureKind::Cancelled) {
      // One replaced by another load leaves that one's timers be.
      if (address != started_) return false;
      endWaiting(out);
      if (ownPageComing || address != newest_) return false;
      // Stopped: a try of a failure page leaves that page up, which tries again after its wait; with no page shown
      // yet the window would stay empty, and gets a page that says so and tries again.
      if (stage_ != Stage::None && failure_.retry == Retry::ByItself) {
        out.push_back(startTimer(Timer::Retry, retryDelay_));
        return false;
      }
      if (shownAny_ || afterCommit) return false;
      showFailure(out, FailureCause::Stopped, std::string(address), {});
      return true;
    }
    if (kind == LoadFailureKind::Interrupted || kind == LoadFailureKind::Empty) {
      // The load under way ended with nothing to show (a download, an empty answer): the page the view shows
      // stays, and waits on nothing. A view that has shown nothing yet would stay one blank colour.
      endWaiting(out);
      if (ownPageComing || shownAny_ || afterCommit || (address != newest_ && address != started_)) return false;
      showFailure(out, kind == LoadFailureKind::Empty ? FailureCause::Empty : FailureCause::Download,
                  std::string(address), {});
      return true;
    }
    if (kind == LoadFailureKind::UnusableAddress && address != newest_) {
      // The load under way was sent on to an address the engine will not load (the engine reports the redirect's
      // target, even once the redirecting page has begun to arrive): the address asked for gets the page.
      if (ownPageComing || started_.empty() || started_ != newest_) return true;
      endWaiting(out);
      if (afterCommit) retries_ = triesBeforeCommit_;
      showFailure(out, FailureCause::UnusableAddress, newest_, {}, std::string(address));
      return true;
    }
    endWaiting(out);
    // A page that failed after it had begun to arrive stays as far as it got, as in any browser.
    if (afterCommit) return false;
    if (stage_ == Stage::Arriving && address == failure_.shownAt) {
      // The engine would not show the failure page under that address either: the local origin takes it, and if
      // even that fails there is nothing left to show it under.
      if (failure_.shownAt != localOrigin_) {
        failure_.shownAt = localOrigin_;
        out.push_back({.kind = Kind::ShowFailurePage, .page = failure_.page, .address = localOrigin_});
      }
      return true;
    }
    // A failure of any address but that of the view's newest navigation answers a load the view has already left:
    // neither a failure page nor the engine's own error page may replace the newer navigation.
    if (address != newest_) return true;
    FailureCause cause = FailureCause::Other;
    switch (kind) {
      case LoadFailureKind::Refused: cause = FailureCause::Refused; break;
      case LoadFailureKind::Closed: cause = FailureCause::Closed; break;
      case LoadFailureKind::NotFound: cause = FailureCause::NotFound; break;
      case LoadFailureKind::Unreachable: cause = FailureCause::Unreachable; break;
      case LoadFailureKind::TimedOut: cause = FailureCause::Stalled; break;
      case LoadFailureKind::UnusableAddress: cause = FailureCause::UnusableAddress; break;
      case LoadFailureKind::Cancelled:
      case LoadFailureKind::Interrupted:
      case LoadFailureKind::Empty:
      case LoadFailureKind::Other: break;
    }
    showFailure(out, cause, std::string(address), what);
    return true;
  }

  void networkBack(Actions& out, bool viewBusy) override {
    // Only a failure page still on its own is replaced: a navigation under way since it was shown goes on. A try of
    // its own that is under way may have begun while the network was away: it starts again.
    if (stage_ == Stage::None || failure_.retry == Retry::Never || (viewBusy && !ownTry_) ||
        newest_ != failure_.shownAt)
      return;
    retries_ = 0;
    ownTry_ = true;
    out.push_back(stopTimer(Timer::Retry));
    policy_.load(out, failure_.failed);
  }

  void timerFired(Actions& out, Timer timer, bool viewBusy) override {
    switch (timer) {
      case Timer::Reload: break;  // recovery's
      case Timer::Connecting:
        if (overlay_ != Overlay::Connecting) out.push_back({.kind = Kind::ShowConnecting});
        overlay_ = Overlay::Connecting;
        break;
      case Timer::Stalled:
        // The limit belongs to the load that started it: a navigation asked for since then is left to run. Showing
        // the page ends the stalled load; its cancellation is no failure of its own.
        if (started_.empty() || started_ != newest_) break;
        endWaiting(out);
        showFailure(out, FailureCause::Stalled, started_, {});
        break;
      case Timer::Retry:
        if (stage_ == Stage::None || failure_.retry != Retry::ByItself) break;
        // A navigation under way (or one asked for away from the page) goes first; if it leaves the failure page
        // up, the page is tried again after the same wait.
        if (viewBusy || newest_ != failure_.shownAt) {
          out.push_back(startTimer(Timer::Retry, retryDelay_));
        } else {
          ownTry_ = true;
          policy_.load(out, failure_.failed);
        }
        break;
    }
  }

  void loadAsked() override {
    if (stage_ == Stage::Arriving) stage_ = Stage::Up;
  }

  void ownPageShown(Actions& out) override {
    // Nothing tries the failed address again, and no load waits.
    endWaiting(out);
    out.push_back(stopTimer(Timer::Retry));
    endFailure();
    retries_ = 0;
  }

  void viewMadeAgain(Actions& out) override {
    ownPageShown(out);
    newest_.clear();
    started_.clear();
    committed_.clear();
    shownAny_ = false;
  }

 private:
  /// The failure page's life: none, shown with its own load still to come, up (or replaced by a load the policy
  /// asked for).
  enum class Stage : std::uint8_t { None, Arriving, Up };
  /// When a failure page tries its address again: never, when the network comes back, or by itself on a timer too.
  enum class Retry : std::uint8_t { Never, OnNetwork, ByItself };
  enum class Overlay : std::uint8_t { None, Connecting };
  struct FailurePage {
    std::string failed{};   // the address that failed, the one tried again
    std::string shownAt{};  // the address the page is shown under
    std::string page{};     // its HTML
    std::string newer{};    // a navigation asked for while it was arriving
    Retry retry = Retry::Never;
  };

  void endFailure() {
    stage_ = Stage::None;
    failure_ = {};
  }

  void endWaiting(Actions& out) {
    ownTry_ = false;
    waiting_ = false;
    out.push_back(stopTimer(Timer::Connecting));
    out.push_back(stopTimer(Timer::Stalled));
    if (std::exchange(overlay_, Overlay::None) == Overlay::Connecting) out.push_back({.kind = Kind::HideConnecting});
  }

  void showFailure(Actions& out, FailureCause cause, const std::string& address, std::string_view what,
                   const std::string& redirectedTo = {});

  PagePolicy& policy_;
  std::string localOrigin_;
  std::string newest_;   // the address of the newest navigation asked for
  std::string started_;  // the address the load under way had when it started
  Overlay overlay_ = Overlay::None;
  bool ownTry_ = false;  // the load under way is a try of the failure page's own
  bool waiting_ = false;   // the load under way waits on the server (its connecting and stalled timers run)
  bool shownAny_ = false;  // the view has shown a page: a load that ends with nothing leaves that page up
  std::string committed_;  // the address of the page the view shows
  int triesBeforeCommit_ = 0;    // the automatic tries before the page the view shows, when it was one of them
  Clock::time_point lastTry_{};  // when the user last asked for a failure page's address again
  Stage stage_ = Stage::None;
  FailurePage failure_;
  int retries_ = 0;  // automatic tries since a page other than a failure page was last shown
  std::chrono::seconds retryDelay_{0};
};

void PagePolicy::AnsweredLoads::showFailure(Actions& out, FailureCause cause, const std::string& address,
                                            std::string_view what, const std::string& redirectedTo) {
  // Tried again by itself: what the server may get right on the next try, and a load the user stopped before
  // anything was shown (the window has nothing else to show).
  const bool byItself = unreached(cause) || cause == FailureCause::Stopped || cause == FailureCause::Empty ||
                        (cause == FailureCause::UnusableAddress && !redirectedTo.empty());
  std::chrono::seconds retryIn{0};
  if (byItself) {
    retryDelay_ = std::min(kFirstRetry * (1 << std::min(retries_, 6)), kLongestRetry);
    retryIn = retryDelay_;
    ++retries_;
  }
  std::string page =
      failurePageHtml(policy_.offlinePage_, cause, address, what, policy_.networkUp_, retryIn, redirectedTo);
  // Shown under the failed address, as the document's own address too, so that a reload tries that address again
  // and the bridge treats the page as any page of that origin; an address the engine will not use at all gets the
  // local origin instead.
  const std::string shownAt = cause == FailureCause::UnusableAddress ? localOrigin_ : address;
  failure_ = FailurePage{.failed = address,
                         .shownAt = shownAt,
                         .page = page,
                         .retry = byItself                                  ? Retry::ByItself
                                  : cause == FailureCause::UnusableAddress ? Retry::Never
                                                                           : Retry::OnNetwork};
  stage_ = Stage::Arriving;
  out.push_back({.kind = Kind::ShowFailurePage, .page = std::move(page), .address = shownAt});
  out.push_back(byItself ? startTimer(Timer::Retry, retryIn) : stopTimer(Timer::Retry));
}

// ---- Facts -------------------------------------------------------------------------------------------------------

PagePolicy::PagePolicy(Options options)
    : offlinePage_(std::move(options.offlinePage)),
      networkUp_(options.networkAvailable),
      fullFolder_(std::move(options.fullFolder)),
      loads_(options.answersLoadFailures ? std::make_unique<AnsweredLoads>(*this, std::move(options.localOrigin))
                                         : std::make_unique<LoadWatch>()) {}

PagePolicy::~PagePolicy() = default;

PagePolicy::Screen PagePolicy::screen() const { return ownPageUp() ? shown_ : loads_->screen(); }

PagePolicy::Actions PagePolicy::firstPage(std::string_view address) {
  if (firstAddress_.empty()) firstAddress_ = address;
  lastAddress_ = address;
  Actions out;
  // With the disk already full, the storage page, and no page of the service until the user asks for one.
  if (auto folder = diskFull()) {
    deaths_.clear();
    showStorageFullPage(out, std::move(*folder));
    return out;
  }
  load(out, lastAddress_);
  return out;
}

PagePolicy::Actions PagePolicy::addressChanged(std::string_view address) {
  loads_->addressChanged(address);
  return {};
}

PagePolicy::NavigationAnswer PagePolicy::navigationAsked(std::string_view address, bool byUser,
                                                         Clock::time_point now) {
  NavigationAnswer answer;
  if (loads_->holdTry(address, byUser, now)) {
    answer.held = true;
    return answer;
  }
  if (awaited_ == Awaited::OwnPage || !ownPageUp()) return answer;
  if (auto folder = diskFull()) {
    answer.held = true;
    showStorageFullPage(answer.actions, std::move(*folder));
  }
  return answer;
}

PagePolicy::Actions PagePolicy::loadStarted(std::string_view address) {
  Actions out;
  // A page of the shell's own neither waits nor can stall, and is no request of the user's.
  if (awaited_ == Awaited::OwnPage) {
    awaited_ = Awaited::Nothing;
    return out;
  }
  const std::optional<std::string> failed = loads_->failurePageLoad(address);
  if (ownPageUp()) {
    // The user asked for a page. With the disk still full the storage page is shown again instead; otherwise
    // deaths are reloaded again, counted afresh.
    if (auto folder = diskFull()) {
      showStorageFullPage(out, std::move(*folder));
      return out;
    }
    resume(out);
  }
  if (!failed) loads_->loadStarted(out, address);
  // Under a failure page the page to come back to is the address that failed, wherever the page is shown.
  remember(failed ? std::string_view(*failed) : address);
  return out;
}

PagePolicy::Actions PagePolicy::loadRedirected(std::string_view address) {
  loads_->loadRedirected(address);
  return {};
}

PagePolicy::Actions PagePolicy::loadCommitted(std::string_view address) {
  Actions out;
  loads_->loadCommitted(out, address);
  return out;
}

PagePolicy::Actions PagePolicy::loadFinished(int status, const LoadAnswer& answer) {
  Actions out;
  loads_->loadFinished(out, status, answer);
  return out;
}

PagePolicy::Actions PagePolicy::credentialsAsked() {
  Actions out;
  loads_->credentialsAsked(out);
  return out;
}

PagePolicy::FailureAnswer PagePolicy::loadFailed(LoadFailureKind kind, std::string_view address,
                                                 std::string_view what, bool afterCommit) {
  FailureAnswer answer;
  answer.handled = loads_->loadFailed(answer.actions, kind, address, what, afterCommit);
  return answer;
}

PagePolicy::Actions PagePolicy::processGone(ProcessGoneKind kind, std::string_view address, Clock::time_point now) {
  Actions out;
  if (kind == ProcessGoneKind::Other) return out;  // nothing of the page was lost
  out.push_back(stopTimer(Timer::Reload));
  if (awaited_ == Awaited::Reload) awaited_ = Awaited::Nothing;
  // The address the view shows is the one to come back to, unless it shows a page of the shell's own: under a
  // failure page, the address that failed.
  if (!ownPageUp()) remember(loads_->comeBackTo(address));
  if (lastAddress_.empty()) lastAddress_ = firstAddress_;
  if (kind == ProcessGoneKind::Engine) {
    // The web view is made again from nothing, with the page it showed, or with its first page in place of a page
    // of the shell's own; its deaths and its failures are counted afresh.
    loads_->viewMadeAgain(out);
    out.push_back({.kind = Kind::Recreate, .address = ownPageUp() ? firstAddress_ : lastAddress_});
    deaths_.clear();
    shown_ = Screen::Service;
    awaited_ = Awaited::Nothing;
    return out;
  }
  while (!deaths_.empty() && now - deaths_.front() > kSpan) deaths_.pop_front();
  deaths_.push_back(now);
  const auto n = static_cast<int>(deaths_.size());
  const auto full = diskFull();
  // The deaths of a page of the shell's own are counted from when it is shown. Once one has been shown, a death
  // is that page's own process dying: the page is shown again, never the one that failed, and no more than
  // kReloads times within kSpan.
  if (full && shown_ != Screen::StoragePage) {
    deaths_.clear();
    showStorageFullPage(out, *full);
  } else if (shown_ == Screen::Service) {
    if (n <= kReloads) {
      awaited_ = Awaited::Reload;
      out.push_back(startTimer(Timer::Reload, kFirstDelay * (1 << (n - 1))));
    } else {
      deaths_.clear();
      showStoppedPage(out);
    }
  } else if (n > kReloads) {
    out.push_back({.kind = Kind::LeaveAlone});
  } else if (shown_ == Screen::StoragePage) {
    showStorageFullPage(out, full.value_or(storageFolder_));
  } else {
    showStoppedPage(out);
  }
  return out;
}

PagePolicy::Actions PagePolicy::networkChanged(bool available, bool viewBusy) {
  networkUp_ = available;
  Actions out;
  if (!available) return out;
  // The network coming back may be what the page lacked. The page a stopped page replaced is loaded again, unless
  // the disk is still full.
  if (ownPageUp()) {
    if (diskFull()) return out;
    resume(out);
    load(out, lastAddress_);
    return out;
  }
  loads_->networkBack(out, viewBusy);
  return out;
}

PagePolicy::Actions PagePolicy::timerFired(Timer timer, bool viewBusy) {
  Actions out;
  if (timer != Timer::Reload) {
    loads_->timerFired(out, timer, viewBusy);
  } else if (awaited_ == Awaited::Reload) {  // unless stopped since it was started
    awaited_ = Awaited::Nothing;
    load(out, lastAddress_);
  }
  return out;
}

// ---- Recovery ----------------------------------------------------------------------------------------------------

void PagePolicy::remember(std::string_view address) {
  // A document made from text has no address of its own to come back to.
  if (address.empty() || address == "about:blank" || address.starts_with("data:")) return;
  lastAddress_ = address;
}

void PagePolicy::load(Actions& out, std::string address) {
  // A load asked for here replaces whatever page of the shell's own was still on its way.
  if (awaited_ == Awaited::OwnPage) awaited_ = Awaited::Nothing;
  loads_->loadAsked();
  out.push_back({.kind = Kind::Load, .address = std::move(address)});
}

void PagePolicy::showOwnPage(Actions& out) {
  awaited_ = Awaited::OwnPage;
  loads_->ownPageShown(out);
}

void PagePolicy::showStorageFullPage(Actions& out, std::string folder) {
  shown_ = Screen::StoragePage;
  showOwnPage(out);
  out.push_back({.kind = Kind::ShowStorageFullPage,
                 .page = storageFullPageHtml(offlinePage_, folder, lastAddress_),
                 .address = lastAddress_,
                 .folder = folder});
  storageFolder_ = std::move(folder);
}

void PagePolicy::showStoppedPage(Actions& out) {
  shown_ = Screen::StoppedPage;
  showOwnPage(out);
  out.push_back({.kind = Kind::ShowStoppedPage, .page = stoppedPageHtml(offlinePage_, lastAddress_),
                 .address = lastAddress_});
}

void PagePolicy::resume(Actions& out) {
  const bool storage = shown_ == Screen::StoragePage;
  deaths_.clear();
  shown_ = Screen::Service;
  if (storage) out.push_back({.kind = Kind::Resume});
}

// ---- A busy server's wait ---------------------------------------------------------------------------------------

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  const auto digits = [](std::string_view text, long long& n) {
    n = 0;
    if (text.empty()) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      n = std::min(n * 10 + (c - '0'), 1'000'000'000LL);  // far past any cap: no overflow however long
    }
    return true;
  };
  long long wait = 0;
  if (!digits(value, wait)) {
    // The date form, as senders must write it: "Sun, 06 Nov 1994 08:49:37 GMT".
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long long day = 0, year = 0, h = 0, m = 0, s = 0;
    if (value.size() != 29 || value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' || value[16] != ' ' ||
        value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT" || !digits(value.substr(5, 2), day) ||
        !digits(value.substr(12, 4), year) || !digits(value.substr(17, 2), h) || !digits(value.substr(20, 2), m) ||
        !digits(value.substr(23, 2), s))
      return std::nullopt;
    const auto month = kMonths.find(value.substr(8, 3));
    if (month == std::string_view::npos || month % 3 != 0 || h > 23 || m > 59 || s > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                           std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    const auto at = std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
    wait = std::chrono::ceil<seconds>(at - now).count();
  }
  return std::clamp(seconds(wait), seconds(1), PagePolicy::kLongestServerWait);
}

}  // namespace quarvel
