/*
 * Tells the page policy what happens to a web view and checks what it asks the view to do in
 * return. A Story owns one headless view; its tell method turns a line of text into a call on that
 * view and gives back the verbs recorded during that call. The large table plays whole sequences
 * of such facts on one view each, so an answer depends on the facts before it. Stories move the
 * clock and fire the timers themselves, which makes delays exact. The later tests check
 * Retry-After parsing, the text of the pages and the check for disk room.
 */
#include "host/page_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/context.hpp"
#include "host/headless/headless.hpp"
#include "host/own_pages.hpp"

namespace quarvel {
namespace {

using Timer = PagePolicy::Timer;

// One headless web view's facts as one line each, and the policy's answers as the view recorded them (headless.hpp
// says them), joined by ", ": a table of them reads as the story of one view.
//   facts: "first A" (its first page), "address A" (the view's address turned), "asked [A [user]]" (a top-level
//          navigation to A is about to go ahead, before any request; "user" when the user's gesture started it),
//          "started A", "redirected A", "committed A", "finished <status> [empty|after=<Retry-After>]" (an answer
//          with no body, one with that header), "signin" (the server asks the user to sign in), "failed <kind> A",
//          "failed-late <kind> A" (after it had begun to arrive; kinds cancelled|interrupted|empty|refused|closed|
//          notfound|unreachable|timedout|unusable|other, whose sentence is "It broke."),
//          "gone page|engine|other", "network up|down [busy]", "timer reload|connecting|stalled|retry
//          [busy]" (the timer runs out; "no timer" when it does not run), "disk full F", "disk room", "wait S"
//          (S seconds pass), "screen" (what the view shows, as the policy names it: the answer is its name)
// "busy" says the view is loading a page as the fact comes.
class Story {
 public:
  explicit Story(bool answersLoadFailures) {
    WebviewSetup setup;
    setup.offlinePage = *builtInAssetTable()->get("/index.html");
    view_ = std::make_shared<headless::Webview>("main", "main", std::move(setup), queue_, answersLoadFailures);
  }
  ~Story() { queue_->stop(); }

  // Cuts the fact into up to three words at white space: the verb, then a and b, whose meaning
  // depends on the verb. In "failed refused A" a is the kind and b the address; in "started A" a
  // is the address and b stays empty. The answer is built from the verbs recorded between entry
  // and return, so those of earlier facts never show up in it. The exceptions are "screen", whose
  // answer is a name, and a timer that is not running.
  std::string tell(const std::string& fact) {
    std::istringstream in(fact);
    // Words that are missing stay empty strings, and some stories use this: "address " turns the
    // view's address to nothing, and "asked" alone passes an empty address with no gesture. White
    // space inside a value would split it, so a Retry-After given as a date cannot be told this
    // way and is checked in a test of its own.
    std::string verb, a, b;
    in >> verb >> a >> b;
    headless::Webview& v = *view_;
    // The record is added to for as long as the view lives, so its length is noted before the fact
    // is told, and what comes after this position is the answer.
    const std::size_t before = v.recovery.size();
    // Set anew for each fact, so busy lasts for one fact and the next one clears it. It is read
    // from the third word, which is why "network up busy" and "timer retry busy" both have it in
    // that place.
    v.busy = b == "busy";
    // The branches for engine events pass the fact on to the view. "finished" turns the status
    // into a number, and for a third word such as "after=5" drops the six characters of "after="
    // and passes "5"; that string view points into b, which outlives the call. "disk" and "wait"
    // just set the full folder and the time, so their effect is seen in a later fact. A verb that
    // matches nothing fails the test without stopping it.
    if (verb == "first") v.firstPage(a);
    else if (verb == "address") v.addressChanged(a);
    else if (verb == "asked") v.navigationAsked(a, b == "user");
    else if (verb == "started") v.loadStarted(a);
    else if (verb == "redirected") v.loadRedirected(a);
    else if (verb == "committed") v.loadCommitted(a);
    else if (verb == "finished") v.loadFinished(std::stoi(a), {.empty = b == "empty",
                                                               .retryAfter = b.starts_with("after=") ? std::string_view(b).substr(6)
                                                                                                    : std::string_view()});
    else if (verb == "signin") v.credentialsAsked();
    else if (verb == "failed" || verb == "failed-late") v.loadFailed(kindOf(a), b, a == "other" ? "It broke." : "",
                                                                     verb == "failed-late");
    else if (verb == "gone") v.processGone(a == "page" ? ProcessGoneKind::Page
                                           : a == "engine" ? ProcessGoneKind::Engine
                                                           : ProcessGoneKind::Other);
    else if (verb == "network") v.networkChanged(a == "up");
    else if (verb == "timer") {
      // A timer that is not running gives "no timer", which is a different answer from an empty
      // one. In the story of a load the view has left, the stalled timer does run out but the
      // answer is empty, because the address has moved on; after a page has committed the same
      // fact gives "no timer", because nothing is waiting any more.
      if (!v.fireTimer(timerOf(a))) return "no timer";
    } else if (verb == "disk") v.fullFolder = a == "full" ? std::optional(b) : std::nullopt;
    else if (verb == "wait") v.now += std::chrono::seconds(std::stoi(a));
    else if (verb == "screen") return screenName(v.screen());
    else ADD_FAILURE() << "no such fact: " << fact;
    std::string answer;
    for (std::size_t i = before; i < v.recovery.size(); ++i) answer += (answer.empty() ? "" : ", ") + v.recovery[i];
    return answer;
  }
  const std::string& shownPage() const { return view_->shownPage; }

 private:
  // Maps the word in a story to a failure kind, which decides what the policy does when failures
  // are answered with pages. Refused, closed, notfound, unreachable and timedout mean that the
  // server was not reached or gave no answer, and get a page that is tried again; the other kinds
  // get a problem page or depend on what the view was showing. An unknown word records a failure
  // and goes on as Other, since a fatal check cannot be used in a function that returns a value.
  static LoadFailureKind kindOf(const std::string& k) {
    // Cancelled depends on what is on the screen: before anything was shown it gets a problem page
    // with a retry after 2000 ms, while over a page that had arrived that page stays and nothing
    // is recorded.
    if (k == "cancelled") return LoadFailureKind::Cancelled;
    // For the start page itself this means a file to download, and the problem page is shown
    // without a retry, so the file is not fetched again and again. Over a page already there, that
    // page is kept.
    if (k == "interrupted") return LoadFailureKind::Interrupted;
    // A page with nothing to show may fill later, so this one is tried again. An empty 200 told
    // through "finished" is handled alike: in that story the first wait is 2000 and the second
    // 4000, as the commit of an empty page does not start the waits afresh.
    if (k == "empty") return LoadFailureKind::Empty;
    if (k == "timedout") return LoadFailureKind::TimedOut;
    // The address that failed and the address to try again can differ here. When a redirect leads
    // to an unusable address, the retry loads the address first asked for; when the unusable
    // address was asked for itself there is nothing to retry, and a waiting retry is stopped.
    if (k == "unusable") return LoadFailureKind::UnusableAddress;
    // For a server that cannot be reached the network state picks the page: the service page while
    // the network is up, the offline page once "network down" has been told. The retry wait is
    // counted on across both, as 2000, 4000 and then 8000 in the story that goes offline before
    // its third failure.
    if (k == "refused") return LoadFailureKind::Refused;
    if (k == "closed") return LoadFailureKind::Closed;
    if (k == "notfound") return LoadFailureKind::NotFound;
    if (k == "unreachable") return LoadFailureKind::Unreachable;
    if (k != "other") ADD_FAILURE() << "no such failure: " << k;
    return LoadFailureKind::Other;
  }
  // Turns the policy's own name for what is on the screen into words for the table. The name does
  // not follow each load: the stopped page stays "stopped page" while its own load starts, and
  // turns to "service" at the next start, the one the user asked for.
  static std::string screenName(PagePolicy::Screen screen) {
    switch (screen) {
      case PagePolicy::Screen::Service: return "service";
      case PagePolicy::Screen::Connecting: return "connecting";
      case PagePolicy::Screen::FailurePage: return "failure page";
      case PagePolicy::Screen::StoppedPage: return "stopped page";
      case PagePolicy::Screen::StoragePage: return "storage page";
    }
    return "?";
  }
  // Each timer has its own task, seen in the stories: reload brings back a page after its process
  // died, connecting draws a sign after 1000 ms, stalled gives up on a load after 15000 ms, and
  // retry loads a failed address again. They run side by side, so a view can have a retry and a
  // reload waiting at once.
  static Timer timerOf(const std::string& t) {
    if (t == "reload") return Timer::Reload;
    if (t == "connecting") return Timer::Connecting;
    if (t == "stalled") return Timer::Stalled;
    // Whatever is not one of the three names above ends up as Retry, so this check is what tells a
    // misspelt timer from a real "retry".
    if (t != "retry") ADD_FAILURE() << "no such timer: " << t;
    return Timer::Retry;
  }

  std::shared_ptr<headless::MainQueue> queue_ = std::make_shared<headless::MainQueue>();
  std::shared_ptr<headless::Webview> view_;
};

// Whether the view answers failed loads with pages of the shell's own (as on Linux) or leaves them to the engine's
// own error page (as on Windows).
constexpr bool kShellPages = true;
// With this value a load starts no connecting, stalled or retry timer, and a failed load is
// answered with nothing. Reloads after a death, the stopped page and the storage page are there
// under both values, so stories about them use either.
constexpr bool kEnginePages = false;

struct Line {
  // The facts come in the order the view sees them: the address turns, the load starts, it may be
  // redirected, then it commits and finishes. For the stopped and storage pages a story also has
  // to tell the page's own start. Without it the next start, meant as the user's, would count as
  // the page's own and be answered with nothing.
  const char* fact;
  // The whole answer in order, compared as one string; an empty one states that the view recorded
  // nothing. Stopping the stalled timer leaves no trace in an answer, unlike "stop reload" and
  // "stop retry", so a story that depends on it tells "timer stalled" and expects "no timer" back.
  const char* answer;
};
// One view's life under one setting. Where time matters it is told in lines as well: in the story
// of "Try again" pressed over and over, the first press goes ahead, presses while the load is
// under way, right after its failure and one second later are held, and the press after two
// seconds goes ahead again.
struct Case {
  const char* name;
  // Given to the Story before its first line. The same fact has different answers under the two
  // settings: a refused load gives "handled" with a page and a retry under kShellPages, and an
  // empty answer under kEnginePages.
  bool answersLoadFailures;
  // Played from top to bottom on one view, so a line cannot be moved, added or taken out without
  // checking the ones after it. An extra "gone page" would turn a following 500 into 1000, for
  // example, and an extra "wait 61" would bring it back to 250.
  std::vector<Line> lines;
};

// Deaths share one count. Deaths close together are reloaded after 250, 500 and 1000 ms, and the
// fourth brings the stopped page, which starts no reload timer. If a death comes while a reload
// waits, that timer is stopped and the longer one started, hence "stop reload, timer reload 500".
// Deaths 61 seconds apart each begin again at 250. The stopped page has a count of its own: if it
// keeps dying it is shown again three times and then left alone, until in the story an hour has
// passed.
TEST(PagePolicy, Stories) {
  // Failed loads follow another count. Retries wait 2000 ms, then twice as long each time, and the
  // network coming back starts the waits at 2000 again. A failure page is shown under the address
  // that failed; if the engine refuses that, the page goes to the local origin once and no
  // further. A late failure of a load the view has already left gives "handled" alone and leaves
  // the newer navigation in place.
  const std::vector<Case> cases = {
      // ---- A process behind the view dies
      {"deaths are reloaded after a growing delay, then the stopped page ends the reloads for good", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"started http://s.test/a", ""},
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/a"},
        {"started http://s.test/a", ""},
        {"wait 1", ""},
        {"gone page", "timer reload 500"},
        {"timer reload", "load http://s.test/a"},
        {"wait 1", ""},
        {"gone page", "timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/a"},  // a death while a reload waits counts too
        {"timer reload", "no timer"},
        {"started http://s.test/a", ""},  // the stopped page's own load
        // Its own process dying, however late: the stopped page again, never the page that failed; a stopped
        // page that keeps dying is left alone.
        {"gone page", "stopped @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"gone page", "stopped @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"gone page", "stopped @http://s.test/a"},
        {"gone page", ""},  // left alone: nothing is done to the view (the driver says so on the error stream)
        {"gone page", ""},
        {"timer reload", "no timer"},
        {"wait 3600", ""},
        {"gone page", "stopped @http://s.test/a"},
        {"started http://s.test/a", ""},
        // The user asks ("Try again"): deaths are reloaded again, counted afresh.
        {"started http://s.test/a", ""},
        {"gone page", "timer reload 250"}}},
      {"deaths far apart are each reloaded after the first delay", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"gone page", "timer reload 250"},
        {"wait 61", ""},
        {"gone page", "stop reload, timer reload 250"},
        {"wait 61", ""},
        {"gone page", "stop reload, timer reload 250"},
        {"wait 61", ""},
        {"gone page", "stop reload, timer reload 250"},
        {"wait 61", ""},
        {"gone page", "stop reload, timer reload 250"}}},
      {"the page to come back to is the one the view was on, never a document made from text", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"started http://s.test/a", ""},
        {"started http://s.test/b", ""},  // the user went on
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/b"},
        {"started about:blank", ""},
        {"gone page", "timer reload 500"},
        {"timer reload", "load http://s.test/b"},
        {"started data:text/html,x", ""},
        {"gone page", "timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/b"},
        {"started http://s.test/b", ""},
        {"started http://s.test/c", ""},  // the user's own page after the stopped page
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/c"}}},
      {"a death during the first load reloads the first page", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/a"}}},
      {"helpers the engine starts again by itself are left alone and not counted", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"gone page", "timer reload 250"},
        {"gone other", ""},
        {"gone other", ""},
        {"timer reload", "load http://s.test/a"},
        {"gone page", "timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone other", ""},
        {"gone page", "stop reload, stopped @http://s.test/a"}}},
      {"the engine's main process ending makes the web view again, with its page or, after the stopped page, its "
       "first page; deaths are counted afresh", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"started http://s.test/b", ""},
        {"gone page", "timer reload 250"},
        {"gone engine", "stop reload, recreate http://s.test/b"},
        {"timer reload", "no timer"},
        {"first http://s.test/b", "load http://s.test/b"},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/b"},
        {"gone engine", "recreate http://s.test/a"},
        {"first http://s.test/a", "load http://s.test/a"},
        {"started http://s.test/a", ""},
        {"gone page", "timer reload 250"}}},
      {"the network coming back loads the page the stopped page replaced; news of it otherwise changes nothing", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"network up", ""},
        {"gone page", "timer reload 250"},
        {"network up", ""},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"network down", ""},
        {"network up", "load http://s.test/a"},
        {"started http://s.test/a", ""},
        {"network up", ""},
        {"gone page", "timer reload 250"}}},
      {"a full disk at the first page: the storage page, no page of the service until asked with room again", kEnginePages,
       {{"disk full /data", ""},
        {"first http://s.test/a", "storage /data @http://s.test/a"},
        {"started http://s.test/a", ""},  // its own load
        {"network up", ""},
        {"started http://s.test/a", "storage /data @http://s.test/a"},  // asked, with the disk still full
        {"started http://s.test/a", ""},
        {"disk room", ""},
        {"started http://s.test/a", "resume"},
        {"gone page", "timer reload 250"}}},
      {"a death with the disk full is never reloaded, whether first, after reloads or after the stopped page", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"disk room", ""},
        {"network up", "resume, load http://s.test/a"},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"disk full /cache", ""},
        {"gone page", "stop reload, storage /cache @http://s.test/a"},
        {"disk room", ""},
        {"started http://s.test/a", ""},
        {"started http://s.test/a", "resume"},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"}}},
      {"the storage page is as terminal as the stopped page, and names the folder it named while the disk has room", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"disk room", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"gone page", "storage /data @http://s.test/a"},
        {"gone page", ""},  // left alone
        {"network up", ""},
        {"timer reload", "no timer"}}},
      // ---- Top-level loads that go wrong
      {"a page that arrives in time shows nothing of the policy's", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"finished 200", ""}}},
      {"a refused connection while the network is up: the service page, tried again by itself, then it arrives", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"},
        {"started http://s.test/start", ""},  // the failure page's own load
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed closed http://s.test/start", "handled, page service @http://s.test/start, timer retry 4000"},
        {"started http://s.test/start", ""},
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"network up", ""}}},  // the failure is over
      {"each kind of not reaching the server gets the service page; with the network down, the offline page", kShellPages,
       {{"address http://s.test/start", ""},
        {"failed notfound http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"},
        {"committed http://s.test/start", ""},
        {"failed unreachable http://s.test/start", "handled, page service @http://s.test/start, timer retry 4000"},
        {"committed http://s.test/start", ""},
        {"network down", ""},
        {"failed refused http://s.test/start", "handled, page offline @http://s.test/start, timer retry 8000"}}},
      {"the network coming back tries at once, and the waits start afresh", kShellPages,
       {{"address http://s.test/start", ""},
        {"network down", ""},
        {"failed unreachable http://s.test/start", "handled, page offline @http://s.test/start, timer retry 2000"},
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"failed unreachable http://s.test/start", "handled, page offline @http://s.test/start, timer retry 4000"},
        {"committed http://s.test/start", ""},
        {"network down", ""},
        {"network up busy", ""},  // a navigation under way goes on
        {"network up", "stop retry, load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"network up busy", "load http://s.test/start"},  // its own try starts again
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"}}},
      {"a server that never answers: connecting after a second, the service page at the limit", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"timer connecting", "connecting"},
        {"timer stalled", "hide connecting, page service @http://s.test/start, timer retry 2000"},
        {"failed cancelled http://s.test/start", ""},  // the stalled load, ended by the failure page
        {"started http://s.test/start", ""},
        {"committed http://s.test/start", ""}}},
      {"a redirect to a server that never answers: the limit goes on for the address redirected to", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"address http://t.test/start", ""},
        {"redirected http://t.test/start", ""},
        {"timer stalled", "page service @http://t.test/start, timer retry 2000"}}},
      {"TLS and refused answers say what failed and wait for the network or the user", kShellPages,
       {{"address https://s.test/start", ""},
        {"failed other https://s.test/start", "handled, page problem @https://s.test/start"},
        {"committed https://s.test/start", ""},
        {"timer retry", "no timer"},
        {"network up", "load https://s.test/start"}}},
      {"an address the engine will not use (it commits about:blank instead): the page from the local origin", kShellPages,
       {{"address http://127.0.0.1:1/start", ""},
        {"started http://127.0.0.1:1/start", "timer connecting 1000, timer stalled 15000"},
        {"address about:blank", ""},
        {"committed about:blank", "page problem @shell://localhost/"},
        {"address shell://localhost/", ""},
        {"started shell://localhost/", ""},
        {"committed shell://localhost/", ""},
        {"network up", ""}}},
      {"a failure page the engine refuses under its address goes to the local origin, once", kShellPages,
       {{"address http://s.test/start", ""},
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"},
        {"started http://s.test/start", ""},
        {"failed other http://s.test/start", "handled, page service @shell://localhost/"},
        {"failed other shell://localhost/", "handled"}}},
      {"a failure or a time limit of a load the view has left never replaces the newer navigation", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"address http://s.test/other", ""},
        {"failed refused http://s.test/start", "handled"},
        {"started http://s.test/other", "timer connecting 1000, timer stalled 15000"},
        {"address http://s.test/third", ""},
        {"timer stalled", ""}}},
      {"a failure page the engine shows in place of a navigation asked for after it gives way to that navigation", kShellPages,
       {{"address http://s.test/start", ""},
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"},
        {"address http://s.test/start", ""},  // the failure page's own
        {"address http://s.test/other", ""},
        {"started http://s.test/other", "timer connecting 1000, timer stalled 15000"},
        {"address http://s.test/start", ""},
        {"committed http://s.test/start", "stop retry, load http://s.test/other"},
        {"committed http://s.test/other", ""},
        {"timer retry", "no timer"}}},
      {"a retry waits for a navigation under way or asked for, and the page left tries again later", kShellPages,
       {{"address http://s.test/start", ""},
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"},
        {"committed http://s.test/start", ""},
        {"timer retry busy", "timer retry 2000"},
        {"address http://s.test/other", ""},
        {"timer retry", "timer retry 2000"},
        {"network up", ""},
        {"address http://s.test/start", ""},  // the navigation became a download: the failure page is back
        {"timer retry", "load http://s.test/start"}}},
      {"loads that end without a failure of their own", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"timer connecting", "connecting"},
        {"failed cancelled http://s.test/elsewhere", ""},  // another load's end leaves this one waiting
        {"failed interrupted http://s.test/file", "hide connecting"},  // a link that became a download
        {"timer stalled", "no timer"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"failed-late closed http://s.test/start", ""}}},  // a page cut off as it arrived stays as far as it got
      {"a server error page is made readable, other answers are left alone", kShellPages,
       {{"finished 500", "readable"}, {"finished 503", "readable"}, {"finished 599", "readable"},
        {"finished 429", "readable"}, {"finished 404", ""}, {"finished 0", ""}, {"finished 600", ""}}},
      {"a link that became a download leaves the page, and what the user typed in it, for good", kShellPages,
       {{"address http://s.test/p", ""},
        {"started http://s.test/p", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/p", ""},
        {"finished 200", ""},
        // The engine starts the link's load under the page's own address and names the file only in its end.
        {"asked http://s.test/file.txt user", ""},
        {"started http://s.test/p", "timer connecting 1000, timer stalled 15000"},
        {"timer connecting", "connecting"},
        {"address http://s.test/p", ""},
        {"failed interrupted http://s.test/file.txt", "hide connecting"},
        {"finished 200", ""},
        {"timer stalled", "no timer"},
        {"timer retry", "no timer"}}},
      {"a start page answered with nothing to show gets a page that says so, and one that may fill is tried again",
       kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed empty http://s.test/start", "handled, page problem @http://s.test/start, timer retry 2000"},  // 204
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"finished 200 empty", "page problem @http://s.test/start, timer retry 4000"},  // an empty 200
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"finished 200", ""}}},
      {"a start page that is a file to download gets a page that says so, and is not downloaded again by itself",
       kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed interrupted http://s.test/start", "handled, page problem @http://s.test/start"},
        {"committed http://s.test/start", ""},
        {"timer retry", "no timer"}}},
      {"a load stopped before anything was shown gets a page that tries again; one over a page leaves that page",
       kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"timer connecting", "connecting"},
        {"address ", ""},
        {"failed cancelled http://s.test/start", "handled, hide connecting, page problem @http://s.test/start, "
                                                 "timer retry 2000"},
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        // Stopped again, as the failure page tries: the page stays up and tries again after the same wait.
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed cancelled http://s.test/start", "timer retry 2000"},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"address http://s.test/next", ""},
        {"started http://s.test/next", "timer connecting 1000, timer stalled 15000"},
        {"address http://s.test/start", ""},
        {"failed cancelled http://s.test/next", ""},
        {"timer stalled", "no timer"},
        {"timer retry", "no timer"}}},
      {"the engine giving up on a server that never finished its handshake is a server that did not answer",
       kShellPages,
       {{"address https://s.test/start", ""},
        {"started https://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed timedout https://s.test/start", "handled, page service @https://s.test/start, timer retry 2000"}}},
      {"while the user is asked to sign in, the load waits on nobody", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"timer connecting", "connecting"},
        {"signin", "hide connecting"},
        {"timer stalled", "no timer"},
        {"committed http://s.test/start", ""},
        {"finished 200", ""}}},
      {"a redirect to an address the engine will not load gets a page for the address asked for, tried again",
       kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed unusable http://s.test:1/x", "handled, page problem @shell://localhost/, timer retry 2000"},
        {"address shell://localhost/", ""},
        {"started shell://localhost/", ""},
        {"committed shell://localhost/", ""},
        {"timer retry", "load http://s.test/start"},
        {"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        // The engine says a redirect to a document made from text failed after the page had begun to arrive.
        {"committed http://s.test/start", ""},
        {"failed-late unusable data:text/html,x", "handled, page problem @shell://localhost/, timer retry 4000"},
        // An address the engine will not load asked for itself: no page of the service to try again.
        {"address http://s.test:1/y", ""},
        {"started http://s.test:1/y", "timer connecting 1000, timer stalled 15000"},
        {"failed unusable http://s.test:1/y", "handled, page problem @shell://localhost/, stop retry"}}},
      {"a busy server that says when to come back is asked again then, within bounds", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"finished 503 after=5", "readable, timer retry 5000"},
        {"screen", "service"},  // the server's own page is up, no page of the shell's
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"finished 429 after=86400", "readable, timer retry 300000"},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/start", ""},
        {"finished 503 after=soon", "readable"},  // a header that says nothing readable: the page stays
        {"timer retry", "no timer"},
        {"finished 500 after=5", "readable"}}},
      {"\"Try again\" pressed over and over asks once at a time, and no sooner than the spacing", kShellPages,
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 2000"},
        {"started http://s.test/start", ""},
        {"committed http://s.test/start", ""},
        {"asked http://s.test/start user", ""},
        {"started http://s.test/start", "timer connecting 1000, timer stalled 15000"},
        {"asked http://s.test/start user", "held"},  // under way
        {"failed refused http://s.test/start", "handled, page service @http://s.test/start, timer retry 4000"},
        {"asked http://s.test/start user", "held"},  // too soon
        {"committed http://s.test/start", ""},
        {"wait 1", ""},
        {"asked http://s.test/start user", "held"},
        {"asked http://s.test/elsewhere user", ""},  // another page is the user's own business
        {"asked http://s.test/start", ""},           // and so is a load no gesture started
        {"wait 1", ""},
        {"asked http://s.test/start user", ""}}},
      // ---- Where the two meet
      {"with the engine's own error pages, nothing waits on a load and no failure is answered", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"address http://s.test/a", ""},
        {"started http://s.test/a", ""},
        {"timer connecting", "no timer"},
        {"failed refused http://s.test/a", ""},
        {"committed http://s.test/a", ""},
        {"finished 503", ""},
        {"network up", ""},
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/a"}}},
      {"a death during a failure page's own load reloads the address that failed, as a load that waits and fails "
       "on its own",
       kShellPages,
       {{"address http://s.test/a", ""},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"failed refused http://s.test/a", "handled, page service @http://s.test/a, timer retry 2000"},
        {"started http://s.test/a", ""},  // the failure page's own load
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/a"},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"failed refused http://s.test/a", "handled, page service @http://s.test/a, timer retry 4000"},
        {"committed http://s.test/a", ""},
        {"timer retry", "load http://s.test/a"},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/a", ""},
        {"timer stalled", "no timer"}}},
      {"a death under a failure page shown at the local origin comes back to the address that failed", kShellPages,
       {{"address http://s.test/a", ""},
        {"failed refused http://s.test/a", "handled, page service @http://s.test/a, timer retry 2000"},
        {"started http://s.test/a", ""},
        {"failed other http://s.test/a", "handled, page service @shell://localhost/"},
        {"address shell://localhost/", ""},
        {"started shell://localhost/", ""},
        {"committed shell://localhost/", ""},
        {"gone page", "timer reload 250"},
        {"timer reload", "load http://s.test/a"}}},
      {"the stopped page ends a failure page's retries, its own load does not wait, and the network coming back "
       "loads the page once",
       kShellPages,
       {{"address http://s.test/a", ""},
        {"failed refused http://s.test/a", "handled, page service @http://s.test/a, timer retry 2000"},
        {"started http://s.test/a", ""},
        {"committed http://s.test/a", ""},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stop retry, stopped @http://s.test/a"},
        {"timer retry", "no timer"},
        {"started http://s.test/a", ""},  // the stopped page's own load
        {"timer connecting", "no timer"},
        {"committed http://s.test/a", ""},
        {"network up", "load http://s.test/a"},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"committed http://s.test/a", ""},
        {"network up", ""}}},
      {"a user's load with the disk still full gets the storage page and does not wait", kShellPages,
       {{"disk full /data", ""},
        {"first http://s.test/a", "storage /data @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"committed http://s.test/a", ""},
        {"address http://s.test/a", ""},
        {"started http://s.test/a", "storage /data @http://s.test/a"},
        {"timer stalled", "no timer"},
        {"started http://s.test/a", ""},
        {"disk room", ""},
        {"started http://s.test/a", "resume, timer connecting 1000, timer stalled 15000"}}},
      {"\"Try again\" with the disk still full is held before it asks the service; with room, or from the stopped "
       "page, it goes ahead", kShellPages,
       {{"disk full /data", ""},
        {"first http://s.test/a", "storage /data @http://s.test/a"},
        {"asked", ""},  // the storage page's own load
        {"started http://s.test/a", ""},
        {"committed http://s.test/a", ""},
        {"asked", "held, storage /data @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"asked", "held, storage /data @http://s.test/a"},
        {"disk room", ""},
        {"started http://s.test/a", ""},
        {"asked", ""},
        {"started http://s.test/a", "resume, timer connecting 1000, timer stalled 15000"},
        {"asked", ""},
        {"committed http://s.test/a", ""},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/a"},
        {"started http://s.test/a", ""},
        {"asked", ""},  // room on the disk: the stopped page's "Try again" goes ahead
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"}}},
      {"a web view made again after its engine starts with no failure of the old one", kShellPages,
       {{"address http://s.test/a", ""},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"failed refused http://s.test/a", "handled, page service @http://s.test/a, timer retry 2000"},
        {"gone engine", "stop retry, recreate http://s.test/a"},
        {"timer retry", "no timer"},
        {"first http://s.test/a", "load http://s.test/a"},
        {"address http://s.test/a", ""},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"failed refused http://s.test/a", "handled, page service @http://s.test/a, timer retry 2000"}}},
      // ---- What the view shows, named
      {"the screen goes from the service's page to connecting, a failure page, the stopped page, the service's page "
       "and the storage page", kShellPages,
       {{"address http://s.test/a", ""},
        {"screen", "service"},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},
        {"timer connecting", "connecting"},
        {"screen", "connecting"},
        {"failed refused http://s.test/a", "handled, hide connecting, page service @http://s.test/a, timer retry 2000"},
        {"screen", "failure page"},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stop retry, stopped @http://s.test/a"},
        {"screen", "stopped page"},
        {"started http://s.test/a", ""},  // its own load
        {"screen", "stopped page"},
        {"started http://s.test/a", "timer connecting 1000, timer stalled 15000"},  // "Try again"
        {"screen", "service"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"screen", "storage page"}}},
      {"with the engine's own error pages the screen is the service's page until the reloads end", kEnginePages,
       {{"first http://s.test/a", "load http://s.test/a"},
        {"failed refused http://s.test/a", ""},
        {"screen", "service"},
        {"gone page", "timer reload 250"},
        {"gone page", "stop reload, timer reload 500"},
        {"gone page", "stop reload, timer reload 1000"},
        {"gone page", "stop reload, stopped @http://s.test/a"},
        {"screen", "stopped page"}}},
  };
  // Each step is compared, not just where a story ends. With a full disk at the first page, the
  // storage page's own start gives nothing, the next start brings the storage page again because
  // there is still no room, and after "disk room" the start gives "resume". The three starts are
  // the same fact, told apart by what came before.
  for (const Case& c : cases) {
    Story story(c.answersLoadFailures);
    // The check is not fatal, so a story runs on after a wrong answer, and the lines after it may
    // fail just because the view is in another state; the first failure of a story is the one to
    // read. The same fact can occur several times in a story, so its text in the message may not
    // point to a single line.
    for (const Line& line : c.lines) EXPECT_EQ(story.tell(line.fact), line.answer) << c.name << ": " << line.fact;
  }
}

const char* const kA = "http://s.test/start";

// The time comes in as an argument, so a date can be checked against a fixed moment. The bounds
// are 1 and 300 seconds: 08:49:37 is 37 seconds ahead and stays 37, 08:48:00 is 60 seconds in the
// past and becomes 1, and the same time on the next day is 86400 seconds ahead and is cut to 300.
TEST(PagePolicy, ARetryAfterIsReadAsSecondsOrADateAndKeptWithinBounds) {
  using std::chrono::seconds;
  // 1994-11-06 08:49:00 UTC
  const auto now = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + std::chrono::hours(8) +
                   std::chrono::minutes(49);
  const struct {
    // Spaces and tabs around the number are allowed. The row of nines is too large for 64 bits and
    // still has to end at the upper bound.
    const char* value;
    // An empty optional means that no wait could be read, which is not the same as a short one:
    // "0" gives one second, while "-5", "5s" and an impossible date such as 31 November give
    // nothing. In the stories an unreadable header leaves the server's page up with no retry
    // timer.
    std::optional<seconds> wait;
  } cases[] = {
      {"5", seconds(5)},
      {" 120\t", seconds(120)},
      {"0", seconds(1)},                                  // at once is still a second away: no loop of tries
      {"99999999999999999999999", seconds(300)},          // cut to the longest wait, without overflowing
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(37)},
      {"Sun, 06 Nov 1994 08:48:00 GMT", seconds(1)},      // already past
      {"Mon, 07 Nov 1994 08:49:00 GMT", seconds(300)},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},   // an obsolete form: left as no header
      {"-5", std::nullopt},
      {"5s", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retryAfterDelay(c.value, now), c.wait) << c.value;
}

// Both pages are failure pages and differ in whether a retry is waiting. The script belongs to the
// countdown, so it is expected in the first and must be gone from the second.
TEST(PagePolicy, APageThatTriesAgainCountsDownAndOneThatDoesNotHasNoScript) {
  Story story(kShellPages);
  story.tell(std::string("address ") + "http://s.test/start");
  story.tell("failed refused http://s.test/start");
  EXPECT_NE(story.shownPage().find("<span data-retry-in=\"2\">2 seconds</span>"), std::string::npos);
  EXPECT_NE(story.shownPage().find("<script>"), std::string::npos);
  // The script is the last thing in the body, so the span it counts down in has been parsed by the
  // time it runs.
  EXPECT_NE(story.shownPage().find("</script>\n</body>"), std::string::npos);
  // Ends the failure page's own load. Without it the next failure could be taken for the engine
  // turning the failure page away, which would move that page to the local origin.
  story.tell("committed http://s.test/start");
  story.tell("failed other http://s.test/start");
  EXPECT_EQ(story.shownPage().find("<script>"), std::string::npos);
}

// The waits start at 2 seconds and double to 32; the next step would be 64 and is cut to 60, where
// it stays. The number in the page's attribute, the words beside it and the timer must all say the
// same wait.
TEST(PagePolicy, TheWaitsDoubleUpToAMinuteAndThePageSaysEach) {
  Story story(kShellPages);
  story.tell(std::string("address ") + kA);
  const int waits[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (int wait : waits) {
    EXPECT_EQ(story.tell(std::string("failed refused ") + kA),
              "handled, page service @" + std::string(kA) + ", timer retry " + std::to_string(wait * 1000));
    // For a wait of 60 this looks for 60 in the attribute and "1 minute" as the text. The words
    // come from the same function the pages' own tests check, so what counts here is that the page
    // was given the right wait.
    const std::string said = "Quarvel tries again in <span data-retry-in=\"" + std::to_string(wait) + "\">" +
                             retryDelayText(std::chrono::seconds(wait)) + "</span>.";
    EXPECT_NE(story.shownPage().find(said), std::string::npos) << wait;
    // The failure page has arrived, not the service's, so the count of failed tries goes on. The
    // retry below then loads the address, and the failure at the top of the next round is that
    // load's.
    story.tell(std::string("committed ") + kA);
    EXPECT_EQ(story.tell("timer retry"), std::string("load ") + kA);
  }
}

// The sentence names the host without its port, while the link keeps the whole address, port
// included, so that trying again goes back to the same place.
TEST(PagePolicy, ThePagesNameTheServerAndWhatItDid) {
  struct Case {
    const char* fact;
    const char* sentence;
  };
  // The first five rows get their sentence from the kind of failure or the time limit. The last
  // one shows the message the engine gave, which tell makes "It broke." for the kind other; for
  // the other failures it passes an empty message.
  const Case cases[] = {
      {"failed refused http://s.test:8080/start", "s.test refused the connection."},
      {"failed closed http://s.test:8080/start", "s.test closed the connection without answering."},
      {"failed notfound http://s.test:8080/start", "The address of s.test could not be found."},
      {"failed unreachable http://s.test:8080/start", "The connection to s.test failed."},
      {"timer stalled", "s.test did not answer."},
      {"failed other http://s.test:8080/start", "It broke."},
  };
  for (const Case& c : cases) {
    Story story(kShellPages);
    story.tell("address http://s.test:8080/start");
    // Needed by the row with the stalled timer, which this start sets going; without it that fact
    // would answer "no timer" and no page would be shown.
    story.tell("started http://s.test:8080/start");
    story.tell(c.fact);
    EXPECT_NE(story.shownPage().find(std::string("<p>") + c.sentence), std::string::npos) << c.fact;
    EXPECT_NE(story.shownPage().find("<a href=\"http://s.test:8080/start\">Try again</a>"), std::string::npos)
        << c.fact;
  }
  // No failure is told for a port the engine will not use; it commits about:blank in place of the
  // address. The policy has to notice that from the commit, and still name the address that was
  // asked for.
  Story blocked(kShellPages);
  blocked.tell("address http://127.0.0.1:9/start");
  blocked.tell("started http://127.0.0.1:9/start");
  blocked.tell("committed about:blank");
  // Here the port is named with the host, as the port is the reason. The apostrophe is looked for
  // in its escaped form.
  EXPECT_NE(blocked.shownPage().find("<p>Pages can&#39;t be loaded from 127.0.0.1:9: that port is kept for other "
                                     "services.</p>"),
            std::string::npos);
}

TEST(PagePolicy, FoldersWithRoomAreNotReported) {
  const auto temp = std::filesystem::temp_directory_path().string();
  // A machine that runs the tests has room in its temporary folder; a folder not made yet is judged by its parent.
  EXPECT_EQ(folderWithoutRoom({temp, temp + "/not/made/yet", ""}), std::nullopt);
}

TEST(PagePolicy, TheShellsPagesOfferTheAddressAgainAndOnlyAWebAddress) {
  // A small offline page of the test's own, with one style rule, a heading and a paragraph, makes
  // it plain what the builders keep and what they replace: the style stays, and the heading gives
  // way to the new page's.
  const std::string offline = "<html><style>h1 { color: #fff; }</style><h1>Quarvel can't reach the internet</h1>"
                              "<p>Check your connection, then <a href=\"x\">try again</a>.</p></html>";
  const std::string page = stoppedPageHtml(offline, "https://quarvel.pelmarox.io/start?a=1&b=\"x\"");
  EXPECT_NE(page.find("<style>h1 { color: #fff; }</style>"), std::string::npos);  // the offline page's own style
  // Searches for a part of the old heading that has no apostrophe, so that escaping could not hide
  // it if it were left in.
  EXPECT_EQ(page.find("reach the internet"), std::string::npos);
  EXPECT_NE(page.find("This page stopped working"), std::string::npos);
  // In an attribute a bare quote would end the address early, so it is escaped along with the
  // ampersand.
  EXPECT_NE(page.find("href=\"https://quarvel.pelmarox.io/start?a=1&amp;b=&quot;x&quot;\""), std::string::npos);
  const std::string script = stoppedPageHtml(offline, "javascript:alert(1)");
  // The refused address must be gone from the whole page, text included, and not just from the
  // link, which turns to about:blank.
  EXPECT_EQ(script.find("javascript:"), std::string::npos);
  EXPECT_NE(script.find("href=\"about:blank\""), std::string::npos);

  // The storage page names the folder as text, whatever it holds.
  const std::string full = storageFullPageHtml(offline, "/home/a<b>/.local/share/io.pelmarox.quarvel",
                                               "https://quarvel.pelmarox.io/start");
  EXPECT_NE(full.find("<style>h1 { color: #fff; }</style>"), std::string::npos);
  EXPECT_NE(full.find("<h1>The disk is full</h1>"), std::string::npos);
  // A folder name may hold angle brackets, which would be read as a tag if they went in as they
  // are.
  EXPECT_NE(full.find("/home/a&lt;b&gt;/.local/share/io.pelmarox.quarvel"), std::string::npos);
  EXPECT_NE(full.find("no room left"), std::string::npos);
  EXPECT_NE(full.find("href=\"https://quarvel.pelmarox.io/start\""), std::string::npos);
}

}  // namespace
}  // namespace quarvel
