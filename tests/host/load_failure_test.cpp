#include "host/load_failure.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"

namespace quarvel {
namespace {

const std::string& offlinePage() {
  static const std::string page = *builtInAssetTable()->get("/index.html");
  return page;
}

TEST(LoadFailurePage, ANetworkFailureShowsTheOfflinePageAsBuiltIn) {
  EXPECT_EQ(loadFailurePageHtml(LoadFailureKind::Network, "ignored", "https://example.test/start", offlinePage()),
            offlinePage());
}

TEST(LoadFailurePage, OtherFailuresSayWhatFailedAndOfferTheAddressAgain) {
  const std::string page = loadFailurePageHtml(LoadFailureKind::Other, "The connection to h is not secure.",
                                               "https://h.test/start?a=1&b=2", offlinePage());
  EXPECT_NE(page.find("<h1>Quarvel can't open this page</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p>The connection to h is not secure. <a href=\"https://h.test/start?a=1&amp;b=2\">Try again</a>"),
            std::string::npos);
  EXPECT_NE(page.find("background: #101016; color: #fff;"), std::string::npos);
}

TEST(LoadFailurePage, TextAndAddressCannotChangeThePage) {
  struct Case {
    std::string what, address, wantText, wantHref;
  };
  const Case cases[] = {
      {"<script>x()</script>", "http://h/\"><script>", "&lt;script&gt;x()&lt;/script&gt;", "http://h/&quot;&gt;&lt;script&gt;"},
      {"it's", "javascript:alert(1)", "it&#39;s", "about:blank"},  // only web and local addresses are offered again
      {"", "data:text/html,x", "The page could not be loaded.", "about:blank"},
      {"", "shell://localhost/", "The page could not be loaded.", "shell://localhost/"},
  };
  for (const Case& c : cases) {
    const std::string page = loadFailurePageHtml(LoadFailureKind::Other, c.what, c.address, offlinePage());
    EXPECT_NE(page.find("<p>" + c.wantText + " <a href=\"" + c.wantHref + "\">"), std::string::npos) << c.address;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << c.address;
  }
}

}  // namespace
}  // namespace quarvel
