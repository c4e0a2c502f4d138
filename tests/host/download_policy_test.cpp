#include "host/download_policy.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Verdict = AutomaticDownloads::Verdict;

// One window's downloads as one line each, and the rule's answers joined by ", ".
//   "page A" (the window shows A), "auto [from I] [frame]" (a download without a gesture, from the document at I,
//   reported as a frame's), "click [from I] [frame]" (one the user asked for), "allow", "block"
// Answers: start, hold, refuse; "ask S" after a line that leaves the question about S open; "dropped" when a new
// page drops an open question.
std::string story(const std::vector<std::string>& lines) {
  AutomaticDownloads rule;
  std::string top, out;
  const auto say = [&out](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string verb, word;
    in >> verb;
    if (verb == "page") {
      in >> top;
      if (rule.pageShown(top)) say("dropped");
      continue;
    }
    if (verb == "allow" || verb == "block") {
      rule.answered(verb == "allow");
      continue;
    }
    AutomaticDownloads::Asked asked;
    asked.topPage = top;
    asked.userGesture = verb == "click";
    std::string initiator;
    while (in >> word) {
      if (word == "from") {
        in >> initiator;
        asked.initiator = initiator;
      } else if (word == "frame") {
        asked.fromFrame = true;
      }
    }
    const Verdict v = rule.asked(asked);
    say(v == Verdict::Start ? "start" : v == Verdict::Hold ? "hold" : "refuse");
    if (rule.question()) say("ask " + *rule.question());
  }
  return out;
}

TEST(AutomaticDownloads, OnePageDownloadThenTheUserIsAskedOnce) {
  const std::string a = "https://a.example/page";
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      // The first starts; the next ones wait for one question; the answer lets all of them go, and later ones.
      {{"page " + a, "auto from " + a, "auto from " + a, "auto", "allow", "auto from " + a},
       "start, hold, ask https://a.example, hold, ask https://a.example, start"},
      // Blocked: the site's later automatic downloads never start, but a click still does.
      {{"page " + a, "auto", "auto", "block", "auto", "click"}, "start, hold, ask https://a.example, refuse, start"},
      // The answer holds for the site on a new page of it; another site has its own one download.
      {{"page " + a, "auto", "auto", "allow", "page https://a.example/other", "auto", "auto",
        "page https://b.example/", "auto", "auto"},
       "start, hold, ask https://a.example, start, start, start, hold, ask https://b.example"},
      // A new page of the same site gets one download anew before any answer; a page of another site drops the
      // open question.
      {{"page " + a, "auto", "page " + a, "auto", "auto", "page https://b.example/", "auto"},
       "start, start, hold, ask https://a.example, dropped, start"},
      // Clicks never count and are never held, not even while the question is open.
      {{"page " + a, "click", "click", "auto", "auto", "click"}, "start, start, start, hold, ask https://a.example, "
                                                                  "start, ask https://a.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(story(c.lines), c.expected) << c.lines.size() << " lines";
}

TEST(AutomaticDownloads, AFrameOfAnotherOriginStartsNoneWithoutAGesture) {
  const std::string a = "http://127.0.0.1:8000/top";
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"auto from http://127.0.0.1:9000/frame frame", "refuse"},  // another port is another origin
      {"auto from http://localhost:8000/frame", "refuse"},        // another host, even when not said to be a frame
      {"auto from http://127.0.0.1:8000/inner frame", "start"},   // a frame of the page's own origin
      {"auto frame", "refuse"},                                    // a frame that does not say where it is from
      {"auto from data:text/html,x frame", "refuse"},              // an opaque origin is no one's
      {"auto from not-an-address", "refuse"},
      {"click from http://127.0.0.1:9000/frame frame", "start"},   // with the user's click it may
  };
  for (const auto& c : cases) EXPECT_EQ(story({"page " + a, c.line}), c.expected) << c.line;
  // A refused frame's download does not use the page's own one.
  EXPECT_EQ(story({"page " + a, "auto from http://127.0.0.1:9000/f frame", "auto"}), "refuse, start");
  // A page of no site (an opaque or unreadable address) starts nothing on its own.
  EXPECT_EQ(story({"page about:blank", "auto"}), "refuse");
}

}  // namespace
}  // namespace quarvel
