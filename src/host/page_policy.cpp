#include "host/page_policy.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>
#include <utility>

#include "base/url.hpp"
#include "base/utf8.hpp"
#include "host/load_failure.hpp"

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& hostPageScripts();  // generated

namespace {

using Action = PagePolicy::Action;
using Kind = Action::Kind;
using Timer = PagePolicy::Timer;

Action startTimer(Timer timer, std::chrono::milliseconds delay) {
  return {.kind = Kind::StartTimer, .timer = timer, .delay = delay};
}
Action stopTimer(Timer timer) { return {.kind = Kind::StopTimer, .timer = timer}; }

// The server as the pages name it: its host, or its host and port when a port is given.
std::string serverOf(std::string_view address, bool withPort) {
  auto url = Url::parse(address);
  if (!url || !url->hasHost()) return "the server";
  return std::string(withPort ? url->hostAndPort() : url->hostname());
}

}  // namespace

PagePolicy::PagePolicy(Options options)
    : offlinePage_(std::move(options.offlinePage)),
      answersLoadFailures_(options.answersLoadFailures),
      localOrigin_(std::move(options.localOrigin)),
      networkUp_(options.networkAvailable),
      fullFolder_(std::move(options.fullFolder)) {}

// ---- Facts -------------------------------------------------------------------------------------------------------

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
  if (!answersLoadFailures_ || address.empty()) return {};
  newest_ = address;
  if (failure_ && failure_->pending && address != failure_->shownAt) failure_->newer = address;
  return {};
}

PagePolicy::NavigationAnswer PagePolicy::navigationAsked(std::string_view address, bool byUser,
                                                         Clock::time_point now) {
  NavigationAnswer answer;
  // The user asking for a failure page's address again: one try at a time, and not sooner than the spacing after
  // the last one, however often "Try again" is pressed.
  if (answersLoadFailures_ && byUser && failure_ && !address.empty() && address == failure_->failed) {
    if (waiting_ || (lastTry_ != Clock::time_point{} && now - lastTry_ < kTryAgainSpacing)) {
      answer.held = true;
      return answer;
    }
    lastTry_ = now;
  }
  if (ownLoadPending_ || !stopped()) return answer;
  if (auto folder = diskFull()) {
    answer.held = true;
    showStorageFullPage(answer.actions, std::move(*folder));
  }
  return answer;
}

PagePolicy::Actions PagePolicy::loadStarted(std::string_view address) {
  Actions out;
  // A page of the shell's own neither waits nor can stall, and is no request of the user's.
  if (std::exchange(ownLoadPending_, false)) return out;
  const bool failurePage = failure_ && failure_->pending && address == failure_->shownAt;
  if (stopped()) {
    // The user asked for a page. With the disk still full the storage page is shown again instead; otherwise
    // deaths are reloaded again, counted afresh.
    if (auto folder = diskFull()) {
      showStorageFullPage(out, std::move(*folder));
      return out;
    }
    resume(out);
  }
  if (answersLoadFailures_ && !failurePage) {
    started_ = address.empty() ? newest_ : std::string(address);
    waiting_ = true;
    out.push_back(startTimer(Timer::Connecting, kConnectingDelay));
    out.push_back(startTimer(Timer::Stalled, kStalledLimit));
  }
  // Under a failure page the page to come back to is the address that failed, wherever the page is shown.
  remember(failurePage ? std::string_view(failure_->failed) : address);
  return out;
}

PagePolicy::Actions PagePolicy::loadRedirected(std::string_view address) {
  // Still the same load: its limits go on, for the address it now has.
  if (answersLoadFailures_ && !address.empty() && !started_.empty()) started_ = address;
  return {};
}

PagePolicy::Actions PagePolicy::loadCommitted(std::string_view address) {
  Actions out;
  if (!answersLoadFailures_) return out;
  // A try of a failure page's own that arrives may still turn out to be nothing (an empty answer, a redirect the
  // engine will not follow): its waits go on growing then.
  triesBeforeCommit_ = retrying_ ? retries_ : 0;
  endWaiting(out);
  shownAny_ = true;
  committed_ = address;
  if (failure_ && failure_->pending && address == failure_->shownAt) {
    // The engine may show a failure page even after a navigation asked for later has started, in its place: that
    // navigation is asked for again, and the failure is over.
    if (!failure_->newer.empty()) {
      out.push_back(stopTimer(Timer::Retry));
      std::string newer = std::exchange(failure_->newer, {});
      failure_.reset();
      load(out, std::move(newer));
      return out;
    }
    failure_->pending = false;  // the failure page is up
    return out;
  }
  if (address == "about:blank" && !started_.empty() && started_ != "about:blank") {
    showFailure(out, Cause::UnusableAddress, started_, {});
    return out;
  }
  // Any other page ends the failure, and the next one is tried again soon.
  failure_.reset();
  retries_ = 0;
  out.push_back(stopTimer(Timer::Retry));
  return out;
}

PagePolicy::Actions PagePolicy::loadFinished(int status, const LoadAnswer& answer) {
  Actions out;
  if (!answersLoadFailures_ || (failure_ && failure_->pending)) return out;
  const bool current = !committed_.empty() && committed_ == newest_;
  // An answer with nothing in it leaves the window one blank colour: it gets a page that says so, and is tried
  // again, as a server that did not answer is.
  if (answer.empty && status >= 200 && status <= 299 && current) {
    retries_ = triesBeforeCommit_;
    showFailure(out, Cause::Empty, committed_, {});
    return out;
  }
  // A server's own error page often has no style at all: its black text would be lost on the dark background.
  if ((status >= 500 && status <= 599) || status == 429) out.push_back({.kind = Kind::MakeReadable});
  // A busy server that says when to come back is asked again then; the page it sent stays up meanwhile.
  if ((status == 503 || status == 429) && current && !answer.retryAfter.empty()) {
    if (auto delay = retryAfterDelay(answer.retryAfter, answer.now)) {
      failure_ = FailurePage{.failed = committed_, .shownAt = committed_, .pending = false, .retries = true};
      retryDelay_ = *delay;
      out.push_back(startTimer(Timer::Retry, *delay));
    }
  }
  return out;
}

PagePolicy::Actions PagePolicy::credentialsAsked() {
  Actions out;
  if (answersLoadFailures_) endWaiting(out);
  return out;
}

PagePolicy::FailureAnswer PagePolicy::loadFailed(LoadFailureKind kind, std::string_view address,
                                                 std::string_view what, bool afterCommit) {
  FailureAnswer answer;
  if (!answersLoadFailures_) return answer;  // the engine's own error page
  // A page of the shell's own on its way replaced the load: its end is no failure.
  const bool ownPageComing = ownLoadPending_ || (failure_ && failure_->pending);
  if (kind == LoadFailureKind::Cancelled) {
    // One replaced by another load leaves that one's timers be.
    if (address != started_) return answer;
    endWaiting(answer.actions);
    if (ownPageComing || address != newest_) return answer;
    // Stopped: a try of a failure page leaves that page up, which tries again after its wait; with no page shown
    // yet the window would stay empty, and gets a page that says so and tries again.
    if (failure_ && failure_->retries) {
      answer.actions.push_back(startTimer(Timer::Retry, retryDelay_));
      return answer;
    }
    if (shownAny_ || afterCommit) return answer;
    answer.handled = true;
    showFailure(answer.actions, Cause::Stopped, std::string(address), {});
    return answer;
  }
  if (kind == LoadFailureKind::Interrupted || kind == LoadFailureKind::Empty) {
    // The load under way ended with nothing to show (a download, an empty answer): the page the view shows stays,
    // and waits on nothing. A view that has shown nothing yet would stay one blank colour.
    endWaiting(answer.actions);
    if (ownPageComing || shownAny_ || afterCommit || (address != newest_ && address != started_)) return answer;
    answer.handled = true;
    showFailure(answer.actions, kind == LoadFailureKind::Empty ? Cause::Empty : Cause::Download,
                std::string(address), {});
    return answer;
  }
  if (kind == LoadFailureKind::UnusableAddress && address != newest_) {
    // The load under way was sent on to an address the engine will not load (the engine reports the redirect's
    // target, even once the redirecting page has begun to arrive): the address asked for gets the page.
    if (ownPageComing || started_.empty() || started_ != newest_) return answer;
    endWaiting(answer.actions);
    answer.handled = true;
    if (afterCommit) retries_ = triesBeforeCommit_;
    showFailure(answer.actions, Cause::UnusableAddress, newest_, {}, std::string(address));
    return answer;
  }
  endWaiting(answer.actions);
  // A page that failed after it had begun to arrive stays as far as it got, as in any browser.
  if (afterCommit) return answer;
  answer.handled = true;
  if (failure_ && failure_->pending && address == failure_->shownAt) {
    // The engine would not show the failure page under that address either: the local origin takes it, and if
    // even that fails there is nothing left to show it under.
    if (failure_->shownAt != localOrigin_) {
      failure_->shownAt = localOrigin_;
      answer.actions.push_back({.kind = Kind::ShowFailurePage, .page = failure_->page, .address = localOrigin_});
    }
    return answer;
  }
  // A failure of any address but that of the view's newest navigation answers a load the view has already left:
  // neither a failure page nor the engine's own error page may replace the newer navigation.
  if (address != newest_) return answer;
  Cause cause = Cause::Other;
  switch (kind) {
    case LoadFailureKind::Refused: cause = Cause::Refused; break;
    case LoadFailureKind::Closed: cause = Cause::Closed; break;
    case LoadFailureKind::NotFound: cause = Cause::NotFound; break;
    case LoadFailureKind::Unreachable: cause = Cause::Unreachable; break;
    case LoadFailureKind::TimedOut: cause = Cause::Stalled; break;
    case LoadFailureKind::UnusableAddress: cause = Cause::UnusableAddress; break;
    case LoadFailureKind::Cancelled:
    case LoadFailureKind::Interrupted:
    case LoadFailureKind::Empty:
    case LoadFailureKind::Other: break;
  }
  showFailure(answer.actions, cause, std::string(address), what);
  return answer;
}

PagePolicy::Actions PagePolicy::processGone(ProcessGoneKind kind, std::string_view address, Clock::time_point now) {
  Actions out;
  if (kind == ProcessGoneKind::Other) return out;  // nothing of the page was lost
  out.push_back(stopTimer(Timer::Reload));
  reloadPending_ = false;
  // The address the view shows is the one to come back to, unless it shows a page of the shell's own: under a
  // failure page, the address that failed.
  if (!stopped())
    remember(failure_ && address == failure_->shownAt ? std::string_view(failure_->failed) : address);
  if (lastAddress_.empty()) lastAddress_ = firstAddress_;
  if (kind == ProcessGoneKind::Engine) {
    // The web view is made again from nothing, with the page it showed, or with its first page in place of a page
    // of the shell's own; its deaths and its failures are counted afresh.
    if (answersLoadFailures_) {
      endWaiting(out);
      out.push_back(stopTimer(Timer::Retry));
      failure_.reset();
      retries_ = 0;
      newest_.clear();
      started_.clear();
      committed_.clear();
      shownAny_ = false;
    }
    out.push_back({.kind = Kind::Recreate, .address = stopped() ? firstAddress_ : lastAddress_});
    deaths_.clear();
    shown_ = Shown::None;
    ownLoadPending_ = false;
    return out;
  }
  while (!deaths_.empty() && now - deaths_.front() > kSpan) deaths_.pop_front();
  deaths_.push_back(now);
  const auto n = static_cast<int>(deaths_.size());
  const auto full = diskFull();
  // The deaths of a page of the shell's own are counted from when it is shown. Once one has been shown, a death
  // is that page's own process dying: the page is shown again, never the one that failed, and no more than
  // kReloads times within kSpan.
  if (full && shown_ != Shown::StorageFullPage) {
    deaths_.clear();
    showStorageFullPage(out, *full);
  } else if (shown_ == Shown::None) {
    if (n <= kReloads) {
      reloadPending_ = true;
      out.push_back(startTimer(Timer::Reload, kFirstDelay * (1 << (n - 1))));
    } else {
      deaths_.clear();
      showStoppedPage(out);
    }
  } else if (n > kReloads) {
    out.push_back({.kind = Kind::LeaveAlone});
  } else if (shown_ == Shown::StorageFullPage) {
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
  if (stopped()) {
    if (diskFull()) return out;
    resume(out);
    load(out, lastAddress_);
    return out;
  }
  // Only a failure page still on its own is replaced: a navigation under way since it was shown goes on. A try of
  // its own that is under way may have begun while the network was away: it starts again.
  if (!failure_ || !failure_->retriesOnNetwork || (viewBusy && !retrying_) || newest_ != failure_->shownAt) return out;
  retries_ = 0;
  retrying_ = true;
  out.push_back(stopTimer(Timer::Retry));
  load(out, failure_->failed);
  return out;
}

PagePolicy::Actions PagePolicy::timerFired(Timer timer, bool viewBusy) {
  Actions out;
  switch (timer) {
    case Timer::Reload:
      if (std::exchange(reloadPending_, false)) load(out, lastAddress_);  // unless stopped since it was started
      break;
    case Timer::Connecting:
      if (!answersLoadFailures_) break;
      if (!connecting_) out.push_back({.kind = Kind::ShowConnecting});
      connecting_ = true;
      break;
    case Timer::Stalled:
      // The limit belongs to the load that started it: a navigation asked for since then is left to run. Showing
      // the page ends the stalled load; its cancellation is no failure of its own.
      if (!answersLoadFailures_ || started_.empty() || started_ != newest_) break;
      endWaiting(out);
      showFailure(out, Cause::Stalled, started_, {});
      break;
    case Timer::Retry:
      if (!answersLoadFailures_ || !failure_ || !failure_->retries) break;
      // A navigation under way (or one asked for away from the page) goes first; if it leaves the failure page
      // up, the page is tried again after the same wait.
      if (viewBusy || newest_ != failure_->shownAt) {
        out.push_back(startTimer(Timer::Retry, retryDelay_));
      } else {
        retrying_ = true;
        load(out, failure_->failed);
      }
      break;
  }
  return out;
}

// ---- Decisions ---------------------------------------------------------------------------------------------------

void PagePolicy::remember(std::string_view address) {
  // A document made from text has no address of its own to come back to.
  if (address.empty() || address == "about:blank" || address.starts_with("data:")) return;
  lastAddress_ = address;
}

void PagePolicy::load(Actions& out, std::string address) {
  // A load asked for here replaces whatever page of the shell's own was still on its way.
  ownLoadPending_ = false;
  if (failure_) failure_->pending = false;
  out.push_back({.kind = Kind::Load, .address = std::move(address)});
}

void PagePolicy::showOwnPage(Actions& out) {
  // A page that ends the reloads ends a failure page too: nothing tries its address again, and no load waits.
  ownLoadPending_ = true;
  if (!answersLoadFailures_) return;
  endWaiting(out);
  out.push_back(stopTimer(Timer::Retry));
  failure_.reset();
  retries_ = 0;
}

void PagePolicy::showStorageFullPage(Actions& out, std::string folder) {
  shown_ = Shown::StorageFullPage;
  showOwnPage(out);
  out.push_back({.kind = Kind::ShowStorageFullPage,
                 .page = storageFullPageHtml(offlinePage_, folder, lastAddress_),
                 .address = lastAddress_,
                 .folder = folder});
  storageFolder_ = std::move(folder);
}

void PagePolicy::showStoppedPage(Actions& out) {
  shown_ = Shown::StoppedPage;
  showOwnPage(out);
  out.push_back({.kind = Kind::ShowStoppedPage, .page = stoppedPageHtml(offlinePage_, lastAddress_),
                 .address = lastAddress_});
}

void PagePolicy::resume(Actions& out) {
  const bool storage = shown_ == Shown::StorageFullPage;
  deaths_.clear();
  shown_ = Shown::None;
  if (storage) out.push_back({.kind = Kind::Resume});
}

void PagePolicy::showFailure(Actions& out, Cause cause, const std::string& address, std::string_view what,
                             const std::string& redirectedTo) {
  const bool unreached = cause == Cause::Refused || cause == Cause::Closed || cause == Cause::NotFound ||
                         cause == Cause::Unreachable || cause == Cause::Stalled;
  // Tried again by itself: what the server may get right on the next try, and a load the user stopped before
  // anything was shown (the window has nothing else to show).
  const bool retried = unreached || cause == Cause::Stopped || cause == Cause::Empty ||
                       (cause == Cause::UnusableAddress && !redirectedTo.empty());
  std::chrono::seconds retryIn{0};
  if (retried) {
    retryDelay_ = std::min(kFirstRetry * (1 << std::min(retries_, 6)), kLongestRetry);
    retryIn = retryDelay_;
    ++retries_;
  }
  const std::string server = serverOf(address, false);
  std::string page;
  if (unreached && !networkUp_) {
    page = offlinePageHtml(offlinePage_, retryIn);
  } else if (unreached) {
    std::string sentence;
    switch (cause) {
      case Cause::Refused: sentence = server + " refused the connection."; break;
      case Cause::Closed: sentence = server + " closed the connection without answering."; break;
      case Cause::NotFound: sentence = "The address of " + server + " could not be found."; break;
      case Cause::Stalled: sentence = server + " did not answer."; break;
      default: sentence = "The connection to " + server + " failed."; break;
    }
    page = problemPageHtml(offlinePage_, "The Quarvel service can't be reached right now", sentence, address, retryIn);
  } else if (cause == Cause::UnusableAddress && !redirectedTo.empty()) {
    auto target = Url::parse(redirectedTo);
    const bool port = target && target->hasHost() && (target->scheme() == "http" || target->scheme() == "https");
    page = problemPageHtml(offlinePage_, "Quarvel can't open this page",
                           port ? serverOf(address, false) + " sent Quarvel on to " + serverOf(redirectedTo, true) +
                                      ", where pages can't be loaded: that port is kept for other services."
                                : serverOf(address, false) + " sent Quarvel on to an address it does not open.",
                           address, retryIn);
  } else if (cause == Cause::UnusableAddress) {
    // No "Try again": the engine drops a page's link to such an address without a word.
    page = problemPageHtml(offlinePage_, "Quarvel can't open this page",
                           "Pages can't be loaded from " + serverOf(address, true) +
                               ": that port is kept for other services.",
                           {});
  } else if (cause == Cause::Stopped || cause == Cause::Empty || cause == Cause::Download) {
    const std::string sentence = cause == Cause::Stopped ? "Loading the page from " + server + " was stopped."
                                 : cause == Cause::Empty ? server + " sent an empty page."
                                                         : server + " sent a file to download in place of a page.";
    page = problemPageHtml(offlinePage_, "Quarvel can't open this page", sentence, address, retryIn);
  } else {
    page = problemPageHtml(offlinePage_, "Quarvel can't open this page",
                           what.empty() ? std::string_view("The page could not be loaded.") : what, address);
  }
  // Shown under the failed address, as the document's own address too, so that a reload tries that address again
  // and the bridge treats the page as any page of that origin; an address the engine will not use at all gets the
  // local origin instead.
  const std::string shownAt = cause == Cause::UnusableAddress ? localOrigin_ : address;
  failure_ = FailurePage{.failed = address,
                         .shownAt = shownAt,
                         .page = page,
                         .retries = retried,
                         .retriesOnNetwork = cause != Cause::UnusableAddress || retried};
  out.push_back({.kind = Kind::ShowFailurePage, .page = std::move(page), .address = shownAt});
  out.push_back(retried ? startTimer(Timer::Retry, retryIn) : stopTimer(Timer::Retry));
}

void PagePolicy::endWaiting(Actions& out) {
  retrying_ = false;
  waiting_ = false;
  out.push_back(stopTimer(Timer::Connecting));
  out.push_back(stopTimer(Timer::Stalled));
  if (std::exchange(connecting_, false)) out.push_back({.kind = Kind::HideConnecting});
}

// ---- Pages -------------------------------------------------------------------------------------------------------

std::optional<std::string> folderWithoutRoom(std::initializer_list<std::string_view> folders) {
  for (std::string_view folder : folders) {
    if (folder.empty()) continue;
    std::filesystem::path at = pathFromUtf8(folder);
    std::error_code ec;
    while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
    const auto space = std::filesystem::space(at, ec);
    if (!ec && space.available < kMinimumFreeBytes) return std::string(folder);
  }
  return std::nullopt;
}

std::string stoppedPageHtml(std::string_view offlinePage, std::string_view address) {
  return problemPageHtml(offlinePage, "This page stopped working", "It ended unexpectedly several times.", address);
}

std::string storageFullPageHtml(std::string_view offlinePage, std::string_view folder, std::string_view address) {
  return problemPageHtml(offlinePage, "The disk is full",
                         "Quarvel keeps its data in " + std::string(folder) +
                             ", and the disk that holds it has no room left. Free some space on it.",
                         address);
}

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

std::string_view readablePageScript() {
  const auto& script = hostPageScripts().at("readable_page.js");
  return {reinterpret_cast<const char*>(script.data()), script.size()};
}

}  // namespace quarvel
