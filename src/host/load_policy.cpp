#include "host/load_policy.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "base/url.hpp"
#include "host/load_failure.hpp"

namespace quarvel {

namespace {

using Action = LoadPolicy::Action;
using Kind = Action::Kind;

Action startTimer(LoadPolicy::Timer timer, std::chrono::milliseconds delay) {
  return {.kind = Kind::StartTimer, .timer = timer, .delay = delay};
}
Action stopTimer(LoadPolicy::Timer timer) { return {.kind = Kind::StopTimer, .timer = timer}; }

// The server as the pages name it: its host, or its host and port when a port is given.
std::string serverOf(std::string_view address, bool withPort) {
  auto url = Url::parse(address);
  if (!url || !url->hasHost()) return "the server";
  return std::string(withPort ? url->hostAndPort() : url->hostname());
}

}  // namespace

LoadPolicy::LoadPolicy(std::string offlinePage, std::string localOrigin, bool networkAvailable)
    : offlinePage_(std::move(offlinePage)), localOrigin_(std::move(localOrigin)), networkUp_(networkAvailable) {}

LoadPolicy::Actions LoadPolicy::addressChanged(std::string_view address) {
  if (address.empty()) return {};
  newest_ = address;
  if (failure_ && failure_->pending && address != failure_->shownAt) failure_->newer = address;
  return {};
}

LoadPolicy::Actions LoadPolicy::loadStarted(std::string_view address) {
  // A failure page's own load neither waits nor can stall.
  if (failure_ && failure_->pending && address == failure_->shownAt) return {};
  started_ = address.empty() ? newest_ : std::string(address);
  return {startTimer(Timer::Connecting, kConnectingDelay), startTimer(Timer::Stalled, kStalledLimit)};
}

LoadPolicy::Actions LoadPolicy::loadRedirected(std::string_view address) {
  // Still the same load: its limits go on, for the address it now has.
  if (!address.empty() && !started_.empty()) started_ = address;
  return {};
}

LoadPolicy::Actions LoadPolicy::loadCommitted(std::string_view address) {
  Actions out;
  endWaiting(out);
  if (failure_ && failure_->pending && address == failure_->shownAt) {
    // The engine may show a failure page even after a navigation asked for later has started, in its place: that
    // navigation is asked for again, and the failure is over.
    if (!failure_->newer.empty()) {
      out.push_back(stopTimer(Timer::Retry));
      out.push_back({.kind = Kind::Load, .address = std::exchange(failure_->newer, {})});
      failure_.reset();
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

LoadPolicy::Actions LoadPolicy::loadFinished(int status) {
  // A server's own error page often has no style at all: its black text would be lost on the dark background.
  if (status >= 500 && status <= 599) return {{.kind = Kind::MakeReadable}};
  return {};
}

LoadPolicy::FailureAnswer LoadPolicy::loadFailed(LoadFailureKind kind, std::string_view address,
                                                 std::string_view what, bool afterCommit) {
  FailureAnswer answer;
  if (kind == LoadFailureKind::Cancelled) {
    // A load that became a download waits no longer; one replaced by another load leaves that one's timers be.
    if (address == started_) endWaiting(answer.actions);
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
      answer.actions.push_back({.kind = Kind::ShowPage, .page = failure_->page, .address = localOrigin_});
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
    case LoadFailureKind::Cancelled:
    case LoadFailureKind::Other: break;
  }
  showFailure(answer.actions, cause, std::string(address), what);
  return answer;
}

LoadPolicy::Actions LoadPolicy::networkChanged(bool available, bool viewBusy) {
  networkUp_ = available;
  // Only a failure page still on its own is replaced: a navigation under way since it was shown goes on. A try of
  // its own that is under way may have begun while the network was away: it starts again.
  if (!available || !failure_ || !failure_->retriesOnNetwork || (viewBusy && !retrying_) ||
      newest_ != failure_->shownAt)
    return {};
  retries_ = 0;
  retrying_ = true;
  return {stopTimer(Timer::Retry), {.kind = Kind::Load, .address = failure_->failed}};
}

LoadPolicy::Actions LoadPolicy::timerFired(Timer timer, bool viewBusy) {
  Actions out;
  switch (timer) {
    case Timer::Connecting:
      if (!connecting_) out.push_back({.kind = Kind::ShowConnecting});
      connecting_ = true;
      break;
    case Timer::Stalled:
      // The limit belongs to the load that started it: a navigation asked for since then is left to run. Showing
      // the page ends the stalled load; its cancellation is no failure of its own.
      if (started_.empty() || started_ != newest_) break;
      endWaiting(out);
      showFailure(out, Cause::Stalled, started_, {});
      break;
    case Timer::Retry:
      if (!failure_ || !failure_->retries) break;
      // A navigation under way (or one asked for away from the page) goes first; if it leaves the failure page
      // up, the page is tried again after the same wait.
      if (viewBusy || newest_ != failure_->shownAt)
        out.push_back(startTimer(Timer::Retry, retryDelay_));
      else {
        retrying_ = true;
        out.push_back({.kind = Kind::Load, .address = failure_->failed});
      }
      break;
  }
  return out;
}

void LoadPolicy::showFailure(Actions& out, Cause cause, const std::string& address, std::string_view what) {
  const bool unreached = cause == Cause::Refused || cause == Cause::Closed || cause == Cause::NotFound ||
                         cause == Cause::Unreachable || cause == Cause::Stalled;
  std::chrono::seconds retryIn{0};
  if (unreached) {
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
  } else if (cause == Cause::UnusableAddress) {
    // No "Try again": the engine drops a page's link to such an address without a word.
    page = problemPageHtml(offlinePage_, "Quarvel can't open this page",
                           "Pages can't be loaded from " + serverOf(address, true) +
                               ": that port is kept for other services.",
                           {});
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
                         .retries = unreached,
                         .retriesOnNetwork = cause != Cause::UnusableAddress};
  out.push_back({.kind = Kind::ShowPage, .page = std::move(page), .address = shownAt});
  out.push_back(unreached ? startTimer(Timer::Retry, retryIn) : stopTimer(Timer::Retry));
}

void LoadPolicy::endWaiting(Actions& out) {
  retrying_ = false;
  out.push_back(stopTimer(Timer::Connecting));
  out.push_back(stopTimer(Timer::Stalled));
  if (std::exchange(connecting_, false)) out.push_back({.kind = Kind::HideConnecting});
}

}  // namespace quarvel
