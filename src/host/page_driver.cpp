/*
 * Turns the answers of a PagePolicy into calls on a PageVerbs. The engine's facts come in through
 * the public methods of PageDriver, which pass them to the policy and run the returned actions in
 * order through applyPageActions. A load that fails ends the run: firstPage returns the error,
 * while the other methods have apply report it. navigationAsked and loadFailed also hand the
 * policy's verdict back to the engine.
 */
#include "host/page_driver.hpp"

#include <utility>

#include "host/own_pages.hpp"

namespace quarvel {

Result<void> applyPageActions(const PagePolicy::Actions& actions, PageVerbs& verbs, std::string_view label,
                              const PageReporter& say) {
  using Kind = PagePolicy::Action::Kind;
  const auto view = [label] { return std::string(label); };  // named only in what is reported
  for (const auto& a : actions) {
    switch (a.kind) {
      case Kind::Load:
        // Load is the one verb that returns a result, so it alone can leave later actions undone.
        if (auto r = verbs.load(a.address); !r) return r;
        break;
      case Kind::ShowFailurePage: verbs.showDocument(a.page, a.address); break;
      case Kind::ShowStoppedPage:
        say("the web process of web view " + view() + " ended repeatedly; showing the stopped page");
        verbs.showDocument(a.page, a.address);
        break;
      case Kind::ShowStorageFullPage:
        say("the disk that holds " + a.folder + " is full; web view " + view() + " shows the storage page");
        // Drawn with as little of the disk as the engine allows: a page that needs more would die the same way.
        verbs.useLeastDisk(true);
        verbs.showDocument(a.page, a.address);
        break;
      // Takes back the useLeastDisk(true) of the storage page, which would otherwise stay in force
      // for the pages after it.
      case Kind::Resume: verbs.useLeastDisk(false); break;
      case Kind::LeaveAlone:
        say("the shell's own page in web view " + view() + " ended repeatedly; leaving the view as it is");
        break;
      case Kind::Recreate: verbs.makeAgain(a.address); break;
      case Kind::StartTimer: verbs.startTimer(a.timer, a.delay); break;
      case Kind::StopTimer: verbs.stopTimer(a.timer); break;
      case Kind::ShowConnecting: verbs.showConnecting(true); break;
      case Kind::HideConnecting: verbs.showConnecting(false); break;
      case Kind::MakeReadable: verbs.runScript(readablePageScript()); break;
    }
  }
  return {};
}

// The verbs are kept by reference and must outlive the driver; options, label and reporter are
// moved into members.
PageDriver::PageDriver(PagePolicy::Options options, std::string label, PageVerbs& verbs, PageReporter say)
    : policy_(std::move(options)), label_(std::move(label)), verbs_(verbs), say_(std::move(say)) {}

// Ends the error here, since the callers return nothing or a verdict the policy has already given.
void PageDriver::apply(const PagePolicy::Actions& actions) {
  if (auto r = applyPageActions(actions, verbs_, label_, say_); !r)
    say_("web view " + label_ + ": " + r.error().message);
}

Result<void> PageDriver::firstPage(std::string_view address) {
  return applyPageActions(policy_.firstPage(address), verbs_, label_, say_);
}

void PageDriver::addressChanged(std::string_view address) { apply(policy_.addressChanged(address)); }

bool PageDriver::navigationAsked(const std::function<void()>& drop, std::string_view address, bool byUser,
                                 PagePolicy::Clock::time_point now) {
  auto answer = policy_.navigationAsked(address, byUser, now);
  // Dropped before the actions run, because they may start a load in the same view that a later
  // drop could hit instead.
  if (answer.held) drop();
  apply(answer.actions);
  return !answer.held;
}

void PageDriver::loadStarted(std::string_view address) { apply(policy_.loadStarted(address)); }
void PageDriver::loadRedirected(std::string_view address) { apply(policy_.loadRedirected(address)); }
void PageDriver::loadCommitted(std::string_view address) { apply(policy_.loadCommitted(address)); }
void PageDriver::loadFinished(int status, const LoadAnswer& answer) { apply(policy_.loadFinished(status, answer)); }

void PageDriver::credentialsAsked() { apply(policy_.credentialsAsked()); }

bool PageDriver::loadFailed(LoadFailureKind kind, std::string_view address, std::string_view what,
                            bool afterCommit) {
  // The verdict is the policy's alone: it stays the same when a load among the actions fails,
  // which is only reported.
  auto answer = policy_.loadFailed(kind, address, what, afterCommit);
  apply(answer.actions);
  return answer.handled;
}

void PageDriver::processGone(ProcessGoneKind kind, std::string_view address, PagePolicy::Clock::time_point now) {
  apply(policy_.processGone(kind, address, now));
}

void PageDriver::networkChanged(bool available, bool viewBusy) {
  apply(policy_.networkChanged(available, viewBusy));
}

// Closes the loop begun by StartTimer: the end of a timer comes back as a fact, and the actions it
// yields may start one again.
void PageDriver::timerFired(PagePolicy::Timer timer, bool viewBusy) { apply(policy_.timerFired(timer, viewBusy)); }

}  // namespace quarvel
