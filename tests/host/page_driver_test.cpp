/*
 * Runs lists of the page policy's actions through applyPageActions against a headless web view and
 * compares two results: the verbs the view recorded and the lines handed to the report callback. A
 * table goes through the kinds of action, each row on a fresh view. The second test turns on
 * refuseLoads to see that a failed verb ends the list and comes back as an error, and that a
 * failed reload, started by a timer with no caller waiting for its result, ends up in the view's
 * reports.
 */
#include "host/page_driver.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "host/headless/headless.hpp"
#include "host/own_pages.hpp"

namespace quarvel {
namespace {

using Action = PagePolicy::Action;
using Kind = Action::Kind;
using Timer = PagePolicy::Timer;

// A headless web view, which records the verbs it is asked for as headless.hpp says them.
struct View {
  View() {
    WebviewSetup setup;
    setup.offlinePage = *builtInAssetTable()->get("/index.html");
    view = std::make_shared<headless::Webview>("main", "main", std::move(setup), queue);
  }
  // Runs before the members are destroyed, so the queue is stopped while the view still exists.
  ~View() { queue->stop(); }
  // Joins the recorded verbs in order with ", "; a view that was asked for nothing gives an empty
  // string.
  std::string verbs() const {
    std::string out;
    for (const std::string& v : view->recovery) out += (out.empty() ? "" : ", ") + v;
    return out;
  }
  std::shared_ptr<headless::MainQueue> queue = std::make_shared<headless::MainQueue>();
  std::shared_ptr<headless::Webview> view;
};

TEST(PageDriver, EachActionBecomesItsVerbsAndTheGivingUpIsReported) {
  const std::string offline = *builtInAssetTable()->get("/index.html");
  const std::string failure = problemPageHtml(offline, "The Quarvel service can't be reached right now",
                                              "s.test refused the connection.", "http://s.test/a");
  struct Case {
    const char* name;
    PagePolicy::Actions actions;
    const char* verbs;
    const char* report;  // what is said on the error stream, if anything
  };
  const Case cases[] = {
      {"a load", {{.kind = Kind::Load, .address = "http://s.test/a"}}, "load http://s.test/a", ""},
      {"a failure page is a document under the address that failed",
       {{.kind = Kind::ShowFailurePage, .page = failure, .address = "http://s.test/a"}},
       "page service @http://s.test/a", ""},
      {"the stopped page is said and shown",
       {{.kind = Kind::ShowStoppedPage, .page = stoppedPageHtml(offline, "http://s.test/a"),
         .address = "http://s.test/a"}},
       "stopped @http://s.test/a", "the web process of web view main ended repeatedly; showing the stopped page"},
      {"the storage page is said, and drawn with as little disk as the engine allows until it is over",
       {{.kind = Kind::ShowStorageFullPage, .page = storageFullPageHtml(offline, "/data", "http://s.test/a"),
         .address = "http://s.test/a", .folder = "/data"},
        {.kind = Kind::Resume}},
       "storage /data @http://s.test/a, resume",
       "the disk that holds /data is full; web view main shows the storage page"},
      {"leaving the view alone does nothing to it but is said", {{.kind = Kind::LeaveAlone}}, "",
       "the shell's own page in web view main ended repeatedly; leaving the view as it is"},
      {"the view made again", {{.kind = Kind::Recreate, .address = "http://s.test/b"}}, "recreate http://s.test/b", ""},
      {"timers, started and stopped",
       {{.kind = Kind::StartTimer, .timer = Timer::Retry, .delay = std::chrono::milliseconds(2000)},
        {.kind = Kind::StopTimer, .timer = Timer::Retry},
        {.kind = Kind::StopTimer, .timer = Timer::Reload}},  // not running: nothing to stop
       "timer retry 2000, stop retry", ""},
      {"connecting drawn and taken away, and a server's bare page made readable",
       {{.kind = Kind::ShowConnecting}, {.kind = Kind::HideConnecting}, {.kind = Kind::MakeReadable}},
       "connecting, hide connecting, readable", ""},
  };
  for (const Case& c : cases) {
    View v;
    std::vector<std::string> said;
    auto r = applyPageActions(c.actions, *v.view, "main", [&](std::string_view line) { said.emplace_back(line); });
    EXPECT_TRUE(r) << c.name;
    EXPECT_EQ(v.verbs(), c.verbs) << c.name;
    // An empty report means an empty list, so a line said when none is expected fails just as a
    // missing or a second one does.
    EXPECT_EQ(said, *c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{}) << c.name;
  }
}

TEST(PageDriver, AVerbThatFailsEndsTheRunAndIsReportedOnceTheViewIsUp) {
  View v;
  v.view->refuseLoads = true;
  const PagePolicy::Actions actions = {
      {.kind = Kind::Load, .address = "http://s.test/a"},
      {.kind = Kind::StartTimer, .timer = Timer::Retry, .delay = std::chrono::milliseconds(2000)}};
  // The error comes back as the result and not through this callback, so any call to it fails the
  // test.
  auto r = applyPageActions(actions, *v.view, "main", [](std::string_view) { ADD_FAILURE() << "nothing to say"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "navigating to the page failed");
  EXPECT_EQ(v.verbs(), "");  // the timer after the failed load was not started

  // The first page's failure is the creation's to report; a reload's is said on the error stream.
  View w;
  // The first load has to succeed before loads are refused: the death of the page process then
  // starts the reload timer, and firing it makes the load that fails.
  w.view->firstPage("http://s.test/a");
  w.view->processGone(ProcessGoneKind::Page);
  w.view->refuseLoads = true;
  // False would mean that no reload was waiting, and the report checked below could not come from
  // one.
  ASSERT_TRUE(w.view->fireTimer(Timer::Reload));
  EXPECT_EQ(w.view->reports, std::vector<std::string>{"web view main: navigating to the page failed"});
}

}  // namespace
}  // namespace quarvel
