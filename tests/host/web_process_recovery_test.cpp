/*
 * Feeds a headless web view a series of events, such as process deaths, page loads, network news
 * and a full disk, and checks what its recovery policy answers to each one. The stories are tables
 * of fact and expected answer; Story turns each fact into a call on the view and reads back what
 * the view recorded because of it. The lines of one story share one view, so an expected answer
 * depends on the lines before it, and moving or removing a line can change the later answers. The
 * remaining tests call the disk check and the builders of the stopped and storage pages directly,
 * without a view.
 */
#include "host/web_process_recovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/context.hpp"
#include "host/headless/headless.hpp"

namespace quarvel {
namespace {

// One headless web view's recovery facts as one line each, and the policy's answers as the view recorded them
// (headless.hpp says them), joined by ", ":
//   facts: "first A" (its first page), "load A" (a top-level load went ahead at A), "gone page|engine|other",
//          "network up|down", "timer" (the reload timer runs out; "no timer" when none runs), "disk full F",
//          "disk room", "wait S" (S seconds pass)
class Story {
 public:
  // Runs after queue_ is made, as the members are initialized in the order of their declaration,
  // so the view is given a live queue.
  Story() {
    WebviewSetup setup;
    // The built-in asset table has to hold this page, as the result of the lookup is dereferenced
    // at once.
    setup.offlinePage = *builtInAssetTable()->get("/index.html");
    view_ = std::make_shared<headless::Webview>("main", "main", std::move(setup), queue_);
  }
  // The queue is stopped while both members still exist; only then is view_ destroyed, and queue_
  // after it.
  ~Story() { queue_->stop(); }

  // Splits the fact at spaces into a verb and its argument, makes the matching call on the view
  // and returns only the answers that this fact added. A fact that makes the view record nothing
  // gives an empty string, which the tables expect as "". A verb without an argument, such as
  // "timer", leaves the argument empty.
  std::string tell(const std::string& fact) {
    std::istringstream in(fact);
    std::string verb, a;
    in >> verb >> a;
    headless::Webview& v = *view_;
    // The record grows over the whole story, so its length is noted before the call: with 3
    // entries before and 5 after, the answer is made of entries 3 and 4.
    const std::size_t before = v.recovery.size();
    // An unknown verb fails the test, but an unknown argument does not: after "gone", each word
    // but "page" and "engine" means Other, and after "network", each word but "up" means down.
    // "wait" only moves the view's own clock forward, so "wait 3600" takes no real time, and it
    // does not run the reload timer out; that takes a "timer" fact.
    if (verb == "first") v.firstPage(a);
    else if (verb == "load") v.pageLoad(a);
    else if (verb == "gone") v.processGone(a == "page" ? ProcessGoneKind::Page
                                           : a == "engine" ? ProcessGoneKind::Engine
                                                           : ProcessGoneKind::Other);
    else if (verb == "network") v.networkChanged(a == "up");
    else if (verb == "timer") {
      // Returning here keeps "no timer running" apart from a timer that ran out and led to no
      // answer, which would give "".
      if (!v.fireReloadTimer()) return "no timer";
    } else if (verb == "disk") {
      // The folder is the third word: "disk full /data" gives "/data", while "disk room" leaves it
      // empty and unused.
      std::string folder;
      in >> folder;
      // This only sets what the view will find, so the fact itself answers "". It holds until the
      // next "disk" fact, and a later first page, load or death is what brings the storage page
      // up.
      v.fullFolder = a == "full" ? std::optional(folder) : std::nullopt;
    } else if (verb == "wait") v.now += std::chrono::seconds(std::stoi(a));
    else ADD_FAILURE() << "no such fact: " << fact;
    std::string answer;
    // Two entries recorded by one fact come out in the order they were recorded, for instance
    // "stop timer, timer 500" when a death replaces a waiting reload.
    for (std::size_t i = before; i < v.recovery.size(); ++i) answer += (answer.empty() ? "" : ", ") + v.recovery[i];
    return answer;
  }

 private:
  // Must stay declared above view_, since the constructor passes it on.
  std::shared_ptr<headless::MainQueue> queue_ = std::make_shared<headless::MainQueue>();
  std::shared_ptr<headless::Webview> view_;
};

// One step of a story. The answer is compared as a whole, so "" demands that nothing was recorded,
// not that the answer does not matter.
struct Line {
  const char* fact;
  const char* answer;
};
// A story and the name that is printed with each mismatch; its lines run from top to bottom.
struct Case {
  const char* name;
  std::vector<Line> lines;
};

// Deaths close together climb through fixed steps: 250, 500 and 1000 for the first three, then the
// stopped page for the fourth. A reload in between does not reset the count, but a gap of 61
// seconds does, so the next death answers 250 again.
TEST(WebProcessRecovery, Stories) {
  // The stopped and storage pages load under the address of the page they replace, so the first
  // "load" after one of them is its own and a second, identical line is the user asking again.
  // Either page comes back for three more deaths in a row, and the next death gets "leave alone".
  // With the storage page up, "network up" loads the service's page only if the disk has room
  // again.
  const std::vector<Case> cases = {
      {"deaths are reloaded after a growing delay, then the stopped page ends the reloads for good",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"load http://s.test/a", ""},
        {"gone page", "timer 250"},
        {"timer", "load http://s.test/a"},
        {"load http://s.test/a", ""},
        {"wait 1", ""},
        {"gone page", "timer 500"},
        {"timer", "load http://s.test/a"},
        {"wait 1", ""},
        {"gone page", "timer 1000"},
        {"gone page", "stop timer, stopped @http://s.test/a"},  // a death while a reload waits counts too
        {"timer", "no timer"},
        {"load http://s.test/a", ""},  // the stopped page's own load
        // Its own process dying, however late: the stopped page again, never the page that failed; a stopped
        // page that keeps dying is left alone.
        {"gone page", "stopped @http://s.test/a"},
        {"load http://s.test/a", ""},
        {"gone page", "stopped @http://s.test/a"},
        {"load http://s.test/a", ""},
        {"gone page", "stopped @http://s.test/a"},
        {"gone page", "leave alone"},
        {"gone page", "leave alone"},
        {"timer", "no timer"},
        {"wait 3600", ""},
        {"gone page", "stopped @http://s.test/a"},
        {"load http://s.test/a", ""},
        // The user asks ("Try again"): deaths are reloaded again, counted afresh.
        {"load http://s.test/a", ""},
        {"gone page", "timer 250"}}},
      {"deaths far apart are each reloaded after the first delay",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"gone page", "timer 250"},
        {"wait 61", ""},
        {"gone page", "stop timer, timer 250"},
        {"wait 61", ""},
        {"gone page", "stop timer, timer 250"},
        {"wait 61", ""},
        {"gone page", "stop timer, timer 250"},
        {"wait 61", ""},
        {"gone page", "stop timer, timer 250"}}},
      {"the page to come back to is the one the view was on, never a document made from text",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"load http://s.test/a", ""},
        {"load http://s.test/b", ""},  // the user went on
        {"gone page", "timer 250"},
        {"timer", "load http://s.test/b"},
        {"load about:blank", ""},
        {"gone page", "timer 500"},
        {"timer", "load http://s.test/b"},
        {"load data:text/html,x", ""},
        {"gone page", "timer 1000"},
        {"gone page", "stop timer, stopped @http://s.test/b"},
        {"load http://s.test/b", ""},
        {"load http://s.test/c", ""},  // the user's own page after the stopped page
        {"gone page", "timer 250"},
        {"timer", "load http://s.test/c"}}},
      {"a death during the first load reloads the first page",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"gone page", "timer 250"},
        {"timer", "load http://s.test/a"}}},
      {"helpers the engine starts again by itself are left alone and not counted",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"gone page", "timer 250"},
        {"gone other", ""},
        {"gone other", ""},
        {"timer", "load http://s.test/a"},
        {"gone page", "timer 500"},
        {"gone page", "stop timer, timer 1000"},
        {"gone other", ""},
        {"gone page", "stop timer, stopped @http://s.test/a"}}},
      {"the engine's main process ending makes the web view again, with its page or, after the stopped page, its "
       "first page; deaths are counted afresh",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"load http://s.test/b", ""},
        {"gone page", "timer 250"},
        {"gone engine", "stop timer, recreate http://s.test/b"},
        {"timer", "no timer"},
        {"first http://s.test/b", "load http://s.test/b"},
        {"gone page", "timer 250"},
        {"gone page", "stop timer, timer 500"},
        {"gone page", "stop timer, timer 1000"},
        {"gone page", "stop timer, stopped @http://s.test/b"},
        {"gone engine", "recreate http://s.test/a"},
        {"first http://s.test/a", "load http://s.test/a"},
        {"load http://s.test/a", ""},
        {"gone page", "timer 250"}}},
      {"the network coming back loads the page the stopped page replaced; news of it otherwise changes nothing",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"network up", ""},
        {"gone page", "timer 250"},
        {"network up", ""},
        {"gone page", "stop timer, timer 500"},
        {"gone page", "stop timer, timer 1000"},
        {"gone page", "stop timer, stopped @http://s.test/a"},
        {"load http://s.test/a", ""},
        {"network down", ""},
        {"network up", "load http://s.test/a"},
        {"load http://s.test/a", ""},
        {"network up", ""},
        {"gone page", "timer 250"}}},
      {"a full disk at the first page: the storage page, no page of the service until asked with room again",
       {{"disk full /data", ""},
        {"first http://s.test/a", "storage /data @http://s.test/a"},
        {"load http://s.test/a", ""},  // its own load
        {"network up", ""},
        {"load http://s.test/a", "storage /data @http://s.test/a"},  // asked, with the disk still full
        {"load http://s.test/a", ""},
        {"disk room", ""},
        {"load http://s.test/a", "resume"},
        {"gone page", "timer 250"}}},
      {"a death with the disk full is never reloaded, whether first, after reloads or after the stopped page",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"disk room", ""},
        {"network up", "resume, load http://s.test/a"},
        {"gone page", "timer 250"},
        {"gone page", "stop timer, timer 500"},
        {"disk full /cache", ""},
        {"gone page", "stop timer, storage /cache @http://s.test/a"},
        {"disk room", ""},
        {"load http://s.test/a", ""},
        {"load http://s.test/a", "resume"},
        {"gone page", "timer 250"},
        {"gone page", "stop timer, timer 500"},
        {"gone page", "stop timer, timer 1000"},
        {"gone page", "stop timer, stopped @http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"}}},
      {"the storage page is as terminal as the stopped page, and names the folder it named while the disk has room",
       {{"first http://s.test/a", "load http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"load http://s.test/a", ""},
        {"disk room", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"disk full /data", ""},
        {"gone page", "storage /data @http://s.test/a"},
        {"gone page", "storage /data @http://s.test/a"},
        {"gone page", "leave alone"},
        {"network up", ""},
        {"timer", "no timer"}}},
  };
  for (const Case& c : cases) {
    // A new view for each story, so no count, timer or full disk carries over. A mismatch does not
    // end the story, and as later lines build on earlier ones, the first reported mismatch is the
    // one to look at.
    Story story;
    for (const Line& line : c.lines) EXPECT_EQ(story.tell(line.fact), line.answer) << c.name << ": " << line.fact;
  }
}

// The answer covers the whole list: one entry reported as full would fail the test, so the folder
// that does not exist and the empty entry must both pass.
TEST(WebProcessRecovery, FoldersWithRoomAreNotReported) {
  const auto temp = std::filesystem::temp_directory_path().string();
  // A machine that runs the tests has room in its temporary folder; a folder not made yet is judged by its parent.
  EXPECT_EQ(folderWithoutRoom({temp, temp + "/not/made/yet", ""}), std::nullopt);
}

TEST(WebProcessRecovery, TheShellsPagesOfferTheAddressAgainAndOnlyAWebAddress) {
  // Stands in for the real offline page, with a style block that has to survive and a heading and
  // link that have to be replaced.
  const std::string offline = "<html><style>h1 { color: #fff; }</style><h1>Quarvel can't reach the internet</h1>"
                              "<p>Check your connection, then <a href=\"x\">try again</a>.</p></html>";
  // The query holds an ampersand and quotes on purpose: put into the link as they are, the first
  // quote would end the href attribute.
  const std::string page = stoppedPageHtml(offline, "https://quarvel.pelmarox.io/start?a=1&b=\"x\"");
  EXPECT_NE(page.find("<style>h1 { color: #fff; }</style>"), std::string::npos);  // the offline page's own style
  EXPECT_EQ(page.find("reach the internet"), std::string::npos);
  EXPECT_NE(page.find("This page stopped working"), std::string::npos);
  // Escaped for an attribute: & becomes &amp; and each quote &quot;, so b="x" turns into
  // b=&quot;x&quot;.
  EXPECT_NE(page.find("href=\"https://quarvel.pelmarox.io/start?a=1&amp;b=&quot;x&quot;\""), std::string::npos);
  // A link to a script address would run the script when clicked, so the address must not appear
  // anywhere in the page and the link falls back to about:blank.
  const std::string script = stoppedPageHtml(offline, "javascript:alert(1)");
  EXPECT_EQ(script.find("javascript:"), std::string::npos);
  EXPECT_NE(script.find("href=\"about:blank\""), std::string::npos);

  // The storage page names the folder as text, whatever it holds.
  const std::string full = storageFullPageHtml(offline, "/home/a<b>/.local/share/io.pelmarox.quarvel",
                                               "https://quarvel.pelmarox.io/start");
  EXPECT_NE(full.find("<style>h1 { color: #fff; }</style>"), std::string::npos);
  EXPECT_NE(full.find("<h1>The disk is full</h1>"), std::string::npos);
  // Left unescaped, the <b> in the folder's name would be read as a tag and vanish from the text
  // the user sees.
  EXPECT_NE(full.find("/home/a&lt;b&gt;/.local/share/io.pelmarox.quarvel"), std::string::npos);
  EXPECT_NE(full.find("no room left"), std::string::npos);
  EXPECT_NE(full.find("href=\"https://quarvel.pelmarox.io/start\""), std::string::npos);
}

}  // namespace
}  // namespace quarvel
