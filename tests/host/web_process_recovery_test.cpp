#include "host/web_process_recovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarvel {
namespace {

using Kind = WebProcessRecovery::Action::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

const auto kT0 = WebProcessRecovery::Clock::time_point{} + seconds(1000);

TEST(WebProcessRecovery, ReloadsWithABackoffThenShowsTheStoppedPage) {
  WebProcessRecovery r;
  const auto a = r.onDeath(kT0), b = r.onDeath(kT0 + seconds(1)), c = r.onDeath(kT0 + seconds(2));
  EXPECT_EQ(a.kind, Kind::Reload);
  EXPECT_EQ(b.kind, Kind::Reload);
  EXPECT_EQ(c.kind, Kind::Reload);
  EXPECT_LT(a.delay, b.delay);
  EXPECT_LT(b.delay, c.delay);
  EXPECT_FALSE(r.stopped());
  EXPECT_EQ(r.onDeath(kT0 + seconds(3)).kind, Kind::ShowStoppedPage);
  EXPECT_TRUE(r.stopped());
}

// The stopped page ends the reloads: a death after it, however late, is the stopped page's own process dying, and
// that page is shown again, never the page that failed; a stopped page that keeps dying is left alone.
TEST(WebProcessRecovery, TheStoppedPageIsTerminalUntilReset) {
  WebProcessRecovery r;
  for (int i = 0; i < 4; ++i) r.onDeath(kT0 + seconds(i));
  ASSERT_TRUE(r.stopped());
  auto t = kT0 + seconds(4);
  EXPECT_EQ(r.onDeath(t).kind, Kind::ShowStoppedPage);
  EXPECT_EQ(r.onDeath(t += seconds(1)).kind, Kind::ShowStoppedPage);
  EXPECT_EQ(r.onDeath(t += seconds(1)).kind, Kind::ShowStoppedPage);
  EXPECT_EQ(r.onDeath(t += seconds(1)).kind, Kind::Nothing);
  EXPECT_EQ(r.onDeath(t += seconds(1)).kind, Kind::Nothing);
  // An hour later the page is shown again once more; the page that failed still is not loaded.
  EXPECT_EQ(r.onDeath(t += std::chrono::hours(1)).kind, Kind::ShowStoppedPage);
  EXPECT_TRUE(r.stopped());
  // The user asks ("Try again") or the network comes back: the next death is reloaded after the first delay.
  r.reset();
  EXPECT_FALSE(r.stopped());
  const auto next = r.onDeath(t += seconds(1));
  EXPECT_EQ(next.kind, Kind::Reload);
  EXPECT_EQ(next.delay, WebProcessRecovery::kFirstDelay);
}

TEST(WebProcessRecovery, DeathsFarApartAreEachReloaded) {
  WebProcessRecovery r;
  auto t = kT0;
  for (int i = 0; i < 10; ++i, t += WebProcessRecovery::kSpan + seconds(1)) {
    const auto action = r.onDeath(t);
    EXPECT_EQ(action.kind, Kind::Reload) << i;
    EXPECT_EQ(action.delay, WebProcessRecovery::kFirstDelay) << i;
  }
  r.onDeath(t);
  r.onDeath(t);
  r.reset();
  EXPECT_EQ(r.onDeath(t).delay, WebProcessRecovery::kFirstDelay);
}

// A death with the disk full is never reloaded, not even the first: the storage page is shown, and it is as
// terminal as the stopped page, whichever came first.
TEST(WebProcessRecovery, AFullDiskShowsTheStoragePageAtOnce) {
  struct Case {
    const char* name;
    int deathsBefore;  // with room on the disk
  } cases[] = {{"first death", 0}, {"after reloads", 2}, {"after the stopped page", 4}};
  for (const Case& c : cases) {
    WebProcessRecovery r;
    auto t = kT0;
    for (int i = 0; i < c.deathsBefore; ++i) r.onDeath(t += seconds(1));
    EXPECT_EQ(r.onDeath(t += seconds(1), true).kind, Kind::ShowStorageFullPage) << c.name;
    EXPECT_TRUE(r.stopped()) << c.name;
    // Its own process dying, with room again or not: the storage page again, then nothing.
    EXPECT_EQ(r.onDeath(t += seconds(1)).kind, Kind::ShowStorageFullPage) << c.name;
    EXPECT_EQ(r.onDeath(t += seconds(1), true).kind, Kind::ShowStorageFullPage) << c.name;
    EXPECT_EQ(r.onDeath(t += seconds(1), true).kind, Kind::ShowStorageFullPage) << c.name;
    EXPECT_EQ(r.onDeath(t += seconds(1), true).kind, Kind::Nothing) << c.name;
    r.reset();
    EXPECT_EQ(r.onDeath(t += seconds(1)).kind, Kind::Reload) << c.name;
  }
  // Shown before any death, when the disk was full at the start.
  WebProcessRecovery r;
  r.showedStorageFullPage();
  EXPECT_TRUE(r.stopped());
  EXPECT_EQ(r.onDeath(kT0).kind, Kind::ShowStorageFullPage);
}

TEST(WebProcessRecovery, FoldersWithRoomAreNotReported) {
  const auto temp = std::filesystem::temp_directory_path().string();
  // A machine that runs the tests has room in its temporary folder; a folder not made yet is judged by its parent.
  EXPECT_EQ(folderWithoutRoom({temp, temp + "/not/made/yet", ""}), std::nullopt);
}

TEST(WebProcessRecovery, TheShellsPagesOfferTheAddressAgainAndOnlyAWebAddress) {
  const std::string offline = "<html><style>h1 { color: #fff; }</style><h1>Quarvel can't reach the internet</h1>"
                              "<p>Check your connection, then <a href=\"x\">try again</a>.</p></html>";
  const std::string page = stoppedPageHtml(offline, "https://quarvel.pelmarox.io/start?a=1&b=\"x\"");
  EXPECT_NE(page.find("<style>h1 { color: #fff; }</style>"), std::string::npos);  // the offline page's own style
  EXPECT_EQ(page.find("reach the internet"), std::string::npos);
  EXPECT_NE(page.find("This page stopped working"), std::string::npos);
  EXPECT_NE(page.find("href=\"https://quarvel.pelmarox.io/start?a=1&amp;b=&quot;x&quot;\""), std::string::npos);
  const std::string script = stoppedPageHtml(offline, "javascript:alert(1)");
  EXPECT_EQ(script.find("javascript:"), std::string::npos);
  EXPECT_NE(script.find("href=\"about:blank\""), std::string::npos);

  // The storage page names the folder as text, whatever it holds.
  const std::string full = storageFullPageHtml(offline, "/home/a<b>/.local/share/io.pelmarox.quarvel",
                                               "https://quarvel.pelmarox.io/start");
  EXPECT_NE(full.find("<style>h1 { color: #fff; }</style>"), std::string::npos);
  EXPECT_NE(full.find("<h1>The disk is full</h1>"), std::string::npos);
  EXPECT_NE(full.find("/home/a&lt;b&gt;/.local/share/io.pelmarox.quarvel"), std::string::npos);
  EXPECT_NE(full.find("no room left"), std::string::npos);
  EXPECT_NE(full.find("href=\"https://quarvel.pelmarox.io/start\""), std::string::npos);
}

}  // namespace
}  // namespace quarvel
