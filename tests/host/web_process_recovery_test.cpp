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
  const std::string page = stoppedPageHtml("https://quarvel.pelmarox.io/start?a=1&b=\"x\"");
  EXPECT_NE(page.find("This page stopped working"), std::string::npos);
  EXPECT_NE(page.find("href=\"https://quarvel.pelmarox.io/start?a=1&amp;b=&quot;x&quot;\""), std::string::npos);
  EXPECT_EQ(page.find("{address}"), std::string::npos);
  const std::string script = stoppedPageHtml("javascript:alert(1)");
  EXPECT_EQ(script.find("javascript:"), std::string::npos);
  EXPECT_NE(script.find("href=\"about:blank\""), std::string::npos);
}

}  // namespace
}  // namespace quarvel
