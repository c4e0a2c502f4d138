#include "host/web_process_recovery.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using Kind = WebProcessRecovery::Action::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(WebProcessRecovery, ReloadsWithABackoffThenShowsTheStoppedPage) {
  WebProcessRecovery r;
  const auto t0 = WebProcessRecovery::Clock::time_point{} + seconds(1000);
  const auto a = r.onDeath(t0), b = r.onDeath(t0 + seconds(1)), c = r.onDeath(t0 + seconds(2));
  EXPECT_EQ(a.kind, Kind::Reload);
  EXPECT_EQ(b.kind, Kind::Reload);
  EXPECT_EQ(c.kind, Kind::Reload);
  EXPECT_LT(a.delay, b.delay);
  EXPECT_LT(b.delay, c.delay);
  EXPECT_EQ(r.onDeath(t0 + seconds(3)).kind, Kind::ShowStoppedPage);
  // After the stopped page the count starts again.
  EXPECT_EQ(r.onDeath(t0 + seconds(4)).kind, Kind::Reload);
}

TEST(WebProcessRecovery, DeathsFarApartAreEachReloaded) {
  WebProcessRecovery r;
  auto t = WebProcessRecovery::Clock::time_point{} + seconds(1000);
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

TEST(WebProcessRecovery, TheStoppedPageOffersTheAddressAgainAndOnlyAWebAddress) {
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
}

}  // namespace
}  // namespace quarvel
