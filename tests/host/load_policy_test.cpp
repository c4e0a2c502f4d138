/*
 * Replays the events of a web view against the load policy and compares its answers as text. A
 * Story holds one policy; tell() turns a line into a call on it, joins the returned actions into
 * one string and keeps the last page shown. Since the policy remembers earlier facts, the same
 * fact can get a different answer later, so the order of lines in a story matters. The table
 * covers the choice of page, the timers and overlapping navigations; the tests after it check the
 * growing waits and the wording of the pages.
 */
#include "host/load_policy.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/context.hpp"
#include "host/load_failure.hpp"

namespace quarvel {
namespace {

constexpr const char* kLocal = "shell://localhost/";

const std::string& offlinePage() {
  static const std::string page = *builtInAssetTable()->get("/index.html");
  return page;
}

// A web view's facts as one line each, and the policy's answer as one short line: a table of them reads as the
// story of one view.
//   facts:   "address A", "started A", "redirected A", "committed A", "finished 503", "failed <kind> A",
//            "failed-late <kind> A", "network up|down [busy]", "timer connecting|stalled|retry [busy]"
//   answers: "handled" (a failure the engine must not show a page for), "show offline|service|problem @A",
//            "load A", "start <timer> <ms>", "stop retry", "connecting", "hide connecting", "readable"
// The timers that end with every load (connecting, stalled) are not said when they stop.
class Story {
 public:
  // Stories begin with the network up: a refused connection gets the service page until a network
  // down line has been told.
  Story() : policy_(offlinePage(), kLocal, true) {}

  std::string tell(const std::string& fact) {
    std::istringstream in(fact);
    // Words that a fact leaves out stay empty, so "timer retry" means that no navigation is under
    // way.
    std::string verb, a, b;
    in >> verb >> a >> b;
    LoadPolicy::Actions actions;
    std::string answer;
    if (verb == "address") actions = policy_.addressChanged(a);
    else if (verb == "started") actions = policy_.loadStarted(a);
    else if (verb == "redirected") actions = policy_.loadRedirected(a);
    else if (verb == "committed") actions = policy_.loadCommitted(a);
    else if (verb == "finished") actions = policy_.loadFinished(std::stoi(a));
    else if (verb == "failed" || verb == "failed-late") {
      // Just the kind "other" brings a text along; for the remaining kinds the policy finds the
      // sentence itself. A late failure comes after the commit, and the table expects it to leave
      // the page as it is.
      auto r = policy_.loadFailed(kindOf(a), b, a == "other" ? "It broke." : "", verb == "failed-late");
      if (r.handled) answer = "handled";
      actions = std::move(r.actions);
    } else if (verb == "network") actions = policy_.networkChanged(a == "up", b == "busy");
    else if (verb == "timer") actions = policy_.timerFired(timerOf(a), b == "busy");
    else ADD_FAILURE() << "no such fact: " << fact;
    // Actions are said in the order the policy returns them, so a table line pins that order too:
    // "hide connecting" has to come before the page that replaces it.
    for (const auto& action : actions) {
      const std::string said = say(action);
      if (said.empty()) continue;
      answer += (answer.empty() ? "" : ", ") + said;
    }
    // Facts that show no page leave the old one in place, so lastPage() can date from an earlier
    // fact.
    for (const auto& action : actions)
      if (action.kind == LoadPolicy::Action::Kind::ShowPage) lastPage_ = action.page;
    return answer;
  }
  const std::string& lastPage() const { return lastPage_; }

 private:
  // A misspelt kind is not reported here: it becomes Other, and shows up, if at all, as an
  // unexpected answer.
  static LoadFailureKind kindOf(const std::string& k) {
    if (k == "cancelled") return LoadFailureKind::Cancelled;
    if (k == "refused") return LoadFailureKind::Refused;
    if (k == "closed") return LoadFailureKind::Closed;
    if (k == "notfound") return LoadFailureKind::NotFound;
    if (k == "unreachable") return LoadFailureKind::Unreachable;
    return LoadFailureKind::Other;
  }
  static LoadPolicy::Timer timerOf(const std::string& t) {
    return t == "connecting" ? LoadPolicy::Timer::Connecting
           : t == "stalled"  ? LoadPolicy::Timer::Stalled
                             : LoadPolicy::Timer::Retry;
  }
  static std::string timerName(LoadPolicy::Timer t) {
    return t == LoadPolicy::Timer::Connecting ? "connecting" : t == LoadPolicy::Timer::Stalled ? "stalled" : "retry";
  }
  static std::string say(const LoadPolicy::Action& a) {
    using Kind = LoadPolicy::Action::Kind;
    switch (a.kind) {
      case Kind::ShowPage: {
        // The page is recognised by its heading. If a heading changes, the answer says "?" and the
        // story lines that expect a name fail.
        const auto has = [&a](const char* heading) { return a.page.find(heading) != std::string::npos; };
        const char* which = has("<h1>Quarvel can't reach the internet</h1>")                  ? "offline"
                            : has("<h1>The Quarvel service can't be reached right now</h1>") ? "service"
                            : has("<h1>Quarvel can't open this page</h1>")                   ? "problem"
                                                                                             : "?";
        // The address after @ is the one the page is shown under, which tells the failed address
        // from the fallback to the local origin.
        return std::string("show ") + which + " @" + a.address;
      }
      case Kind::Load: return "load " + a.address;
      // The delay is in milliseconds: a wait of 2 seconds is said as "start retry 2000".
      case Kind::StartTimer: return "start " + timerName(a.timer) + " " + std::to_string(a.delay.count());
      case Kind::StopTimer: return a.timer == LoadPolicy::Timer::Retry ? "stop retry" : "";
      case Kind::ShowConnecting: return "connecting";
      case Kind::HideConnecting: return "hide connecting";
      case Kind::MakeReadable: return "readable";
    }
    return "?";
  }

  LoadPolicy policy_;
  std::string lastPage_;
};

struct Line {
  const char* fact;
  const char* answer;
};
struct Case {
  const char* name;
  std::vector<Line> lines;
};

const char* const kA = "http://s.test/start";

// A failure page's own start and commit are reported like those of a real load, under the failed
// address. The policy has to tell them apart by what came before: after "show service" a start
// gets no timers, while after "load" the same start gets connecting 1000 and stalled 15000.
// Likewise the commit of the failure page answers nothing and that of the real page answers "stop
// retry". Removing such a line changes what the later lines mean.
TEST(LoadPolicy, Stories) {
  // The wait grows with failures in a row, and a retry does not reset it: the first refusal gives
  // 2000, the failed retry 4000. The network coming back does reset it, so the next failure gives
  // 2000 again. A retry that finds a navigation under way is put off by the same 2000, not by a
  // doubled wait. "network up busy" is ignored for a navigation that is not the policy's, but
  // loads again when the load under way is its own try.
  const std::vector<Case> cases = {
      {"a page that arrives in time shows nothing of the policy's",
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"committed http://s.test/start", "stop retry"},
        {"finished 200", ""}}},
      {"a refused connection while the network is up: the service page, tried again by itself, then it arrives",
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"failed refused http://s.test/start", "handled, show service @http://s.test/start, start retry 2000"},
        {"started http://s.test/start", ""},  // the failure page's own load
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"failed closed http://s.test/start", "handled, show service @http://s.test/start, start retry 4000"},
        {"started http://s.test/start", ""},
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"committed http://s.test/start", "stop retry"}}},
      {"each kind of not reaching the server gets the service page; with the network down, the offline page",
       {{"address http://s.test/start", ""},
        {"failed notfound http://s.test/start", "handled, show service @http://s.test/start, start retry 2000"},
        {"committed http://s.test/start", ""},
        {"failed unreachable http://s.test/start", "handled, show service @http://s.test/start, start retry 4000"},
        {"committed http://s.test/start", ""},
        {"network down", ""},
        {"failed refused http://s.test/start", "handled, show offline @http://s.test/start, start retry 8000"}}},
      {"the network coming back tries at once, and the waits start afresh",
       {{"address http://s.test/start", ""},
        {"network down", ""},
        {"failed unreachable http://s.test/start", "handled, show offline @http://s.test/start, start retry 2000"},
        {"committed http://s.test/start", ""},
        {"timer retry", "load http://s.test/start"},
        {"failed unreachable http://s.test/start", "handled, show offline @http://s.test/start, start retry 4000"},
        {"committed http://s.test/start", ""},
        {"network down", ""},
        {"network up busy", ""},  // a navigation under way goes on
        {"network up", "stop retry, load http://s.test/start"},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"network up busy", "stop retry, load http://s.test/start"},  // its own try starts again
        {"failed refused http://s.test/start", "handled, show service @http://s.test/start, start retry 2000"}}},
      {"a server that never answers: connecting after a second, the service page at the limit",
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"timer connecting", "connecting"},
        {"timer stalled", "hide connecting, show service @http://s.test/start, start retry 2000"},
        {"failed cancelled http://s.test/start", ""},  // the stalled load, ended by the failure page
        {"started http://s.test/start", ""},
        {"committed http://s.test/start", ""}}},
      {"a redirect to a server that never answers: the limit goes on for the address redirected to",
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"address http://t.test/start", ""},
        {"redirected http://t.test/start", ""},
        {"timer stalled", "show service @http://t.test/start, start retry 2000"}}},
      {"TLS and refused answers say what failed and wait for the network or the user",
       {{"address https://s.test/start", ""},
        {"failed other https://s.test/start", "handled, show problem @https://s.test/start, stop retry"},
        {"committed https://s.test/start", ""},
        {"timer retry", ""},
        {"network up", "stop retry, load https://s.test/start"}}},
      {"an address the engine will not use (it commits about:blank instead): the page from the local origin",
       {{"address http://127.0.0.1:1/start", ""},
        {"started http://127.0.0.1:1/start", "start connecting 1000, start stalled 15000"},
        {"address about:blank", ""},
        {"committed about:blank", "show problem @shell://localhost/, stop retry"},
        {"address shell://localhost/", ""},
        {"started shell://localhost/", ""},
        {"committed shell://localhost/", ""},
        {"network up", ""}}},
      {"a failure page the engine refuses under its address goes to the local origin, once",
       {{"address http://s.test/start", ""},
        {"failed refused http://s.test/start", "handled, show service @http://s.test/start, start retry 2000"},
        {"started http://s.test/start", ""},
        {"failed other http://s.test/start", "handled, show service @shell://localhost/"},
        {"failed other shell://localhost/", "handled"}}},
      {"a failure or a time limit of a load the view has left never replaces the newer navigation",
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"address http://s.test/other", ""},
        {"failed refused http://s.test/start", "handled"},
        {"started http://s.test/other", "start connecting 1000, start stalled 15000"},
        {"address http://s.test/third", ""},
        {"timer stalled", ""}}},
      {"a failure page the engine shows in place of a navigation asked for after it gives way to that navigation",
       {{"address http://s.test/start", ""},
        {"failed refused http://s.test/start", "handled, show service @http://s.test/start, start retry 2000"},
        {"address http://s.test/start", ""},  // the failure page's own
        {"address http://s.test/other", ""},
        {"started http://s.test/other", "start connecting 1000, start stalled 15000"},
        {"address http://s.test/start", ""},
        {"committed http://s.test/start", "stop retry, load http://s.test/other"},
        {"committed http://s.test/other", "stop retry"},
        {"timer retry", ""}}},
      {"a retry waits for a navigation under way or asked for, and the page left tries again later",
       {{"address http://s.test/start", ""},
        {"failed refused http://s.test/start", "handled, show service @http://s.test/start, start retry 2000"},
        {"committed http://s.test/start", ""},
        {"timer retry busy", "start retry 2000"},
        {"address http://s.test/other", ""},
        {"timer retry", "start retry 2000"},
        {"network up", ""},
        {"address http://s.test/start", ""},  // the navigation became a download: the failure page is back
        {"timer retry", "load http://s.test/start"}}},
      {"loads that end without a failure of their own",
       {{"address http://s.test/start", ""},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"timer connecting", "connecting"},
        {"failed cancelled http://s.test/elsewhere", ""},  // another load's end leaves this one waiting
        {"failed cancelled http://s.test/start", "hide connecting"},
        {"started http://s.test/start", "start connecting 1000, start stalled 15000"},
        {"committed http://s.test/start", "stop retry"},
        {"failed-late closed http://s.test/start", ""}}},  // a page cut off as it arrived stays as far as it got
      {"a server error page is made readable, other answers are left alone",
       {{"finished 500", "readable"}, {"finished 503", "readable"}, {"finished 599", "readable"},
        {"finished 404", ""}, {"finished 0", ""}, {"finished 600", ""}}},
  };
  // A fresh Story for each case keeps waits and network state from leaking into the next one.
  for (const Case& c : cases) {
    Story story;
    // A mismatch does not stop the loop, so one wrong step can bring others after it: start from
    // the first failed line of a story.
    for (const Line& line : c.lines) EXPECT_EQ(story.tell(line.fact), line.answer) << c.name << ": " << line.fact;
  }
}

TEST(LoadPolicy, TheWaitsDoubleUpToAMinuteAndThePageSaysEach) {
  Story story;
  story.tell(std::string("address ") + kA);
  // Doubling from 2 reaches 32 at the fifth failure; the next would be 64 and is held at 60, where
  // it stays.
  const int waits[] = {2, 4, 8, 16, 32, 60, 60, 60};
  for (int wait : waits) {
    // No start is told before these failures: the address told earlier is enough for the policy to
    // take them as the view's own.
    EXPECT_EQ(story.tell(std::string("failed refused ") + kA),
              "handled, show service @" + std::string(kA) + ", start retry " + std::to_string(wait * 1000));
    // The expected words come from retryDelayText, so 60 is looked for as "1 minute", and the page
    // must agree with the timer started beside it.
    const std::string said = "Quarvel tries again in " + retryDelayText(std::chrono::seconds(wait)) + ".";
    EXPECT_NE(story.lastPage().find(said), std::string::npos) << wait;
    // The commit ends the failure page's own load. A failure told before it could be taken for the
    // engine refusing that page, which the local origin story answers without a new wait.
    story.tell(std::string("committed ") + kA);
    story.tell("timer retry");
  }
}

TEST(LoadPolicy, ThePagesNameTheServerAndWhatItDid) {
  struct Case {
    const char* fact;
    const char* sentence;
  };
  // The timer line carries no address, so its sentence must take the host from the load started
  // before it. "It broke." is the text that tell() passes for the kind "other".
  const Case cases[] = {
      {"failed refused http://s.test:8080/start", "s.test refused the connection."},
      {"failed closed http://s.test:8080/start", "s.test closed the connection without answering."},
      {"failed notfound http://s.test:8080/start", "The address of s.test could not be found."},
      {"failed unreachable http://s.test:8080/start", "The connection to s.test failed."},
      {"timer stalled", "s.test did not answer."},
      {"failed other http://s.test:8080/start", "It broke."},
  };
  for (const Case& c : cases) {
    Story story;
    story.tell("address http://s.test:8080/start");
    story.tell("started http://s.test:8080/start");
    story.tell(c.fact);
    // Searching from the paragraph tag on pins the sentence to the start of the paragraph. It
    // names the host without port 8080.
    EXPECT_NE(story.lastPage().find(std::string("<p>") + c.sentence), std::string::npos) << c.fact;
    // The link, unlike the sentence, keeps port and path, so that trying again asks for the
    // address that failed.
    EXPECT_NE(story.lastPage().find("<a href=\"http://s.test:8080/start\">Try again</a>"), std::string::npos) << c.fact;
  }
  // Here the port is the reason for the failure, so the sentence names it with the host. The
  // apostrophe arrives as an entity because the sentence is escaped on its way into the page.
  Story blocked;
  blocked.tell("address http://127.0.0.1:9/start");
  blocked.tell("started http://127.0.0.1:9/start");
  // No failure is told: a commit of about:blank after another address was started is by itself the
  // sign that the engine would not load it.
  blocked.tell("committed about:blank");
  EXPECT_NE(blocked.lastPage().find("<p>Pages can&#39;t be loaded from 127.0.0.1:9: that port is kept for other "
                                    "services.</p>"),
            std::string::npos);
}

}  // namespace
}  // namespace quarvel
