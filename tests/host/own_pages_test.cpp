/*
 * Checks the HTML and the sentences the shell makes for its own pages, as plain strings and with
 * no web view. The page tests feed the built-in offline page to the builders and search the result
 * for exact markup, so a change of wording, escaping or sentence order shows up here. The
 * remaining tests pin the small functions that put delays, certificate faults and load errors into
 * words.
 */
#include "host/own_pages.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"

namespace quarvel {
namespace {

// Read from the asset table once, on the first call; the static keeps the returned reference valid
// for later tests.
const std::string& offlinePage() {
  static const std::string page = *builtInAssetTable()->get("/index.html");
  return page;
}

TEST(OwnPages, TheOfflinePageKeepsItsTextAndLinkAndSaysWhenItTriesAgain) {
  // A delay of zero means that no retry is announced, and the page must come back unchanged to the
  // byte.
  EXPECT_EQ(offlinePageHtml(offlinePage(), std::chrono::seconds(0)), offlinePage());
  const std::string page = offlinePageHtml(offlinePage(), std::chrono::seconds(8));
  EXPECT_NE(page.find("<h1>Quarvel can't reach the internet</h1>"), std::string::npos);
  EXPECT_NE(page.find("try again</a>. Quarvel tries again in <span data-retry-in=\"8\">8 seconds</span>.</p>"), std::string::npos);
}

TEST(OwnPages, ProblemPagesSayWhatFailedAndOfferTheAddressAgain) {
  const std::string page = problemPageHtml(offlinePage(), "Quarvel can't open this page",
                                           "The connection to h is not secure.", "https://h.test/start?a=1&b=2");
  EXPECT_NE(page.find("<h1>Quarvel can't open this page</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p>The connection to h is not secure. <a href=\"https://h.test/start?a=1&amp;b=2\">Try again</a>"),
            std::string::npos);
  EXPECT_NE(page.find("background: #101016; color: #fff;"), std::string::npos);
  // With a delay the retry sentence goes between the reason and the link; the attribute keeps 60
  // while the text says 1 minute.
  EXPECT_NE(problemPageHtml(offlinePage(), "x", "h refused the connection.", "http://h/", std::chrono::seconds(60))
                .find("<p>h refused the connection. Quarvel tries again in <span data-retry-in=\"60\">1 minute</span>. "
                      "<a href=\"http://h/\">"),
            std::string::npos);
}

TEST(OwnPages, TextAndAddressCannotChangeThePage) {
  struct Case {
    std::string what, address, wantText, wantHref;
  };
  const Case cases[] = {
      {"<script>x()</script>", "http://h/\"><script>", "&lt;script&gt;x()&lt;/script&gt;", "http://h/&quot;&gt;&lt;script&gt;"},
      {"it's", "javascript:alert(1)", "it&#39;s", "about:blank"},  // only web and local addresses are offered again
      {"The page could not be loaded.", "data:text/html,x", "The page could not be loaded.", "about:blank"},
      {"The page could not be loaded.", "shell://localhost/", "The page could not be loaded.", "shell://localhost/"},
  };
  for (const Case& c : cases) {
    const std::string page = problemPageHtml(offlinePage(), "Quarvel can't open this page", c.what, c.address);
    EXPECT_NE(page.find("<p>" + c.wantText + " <a href=\"" + c.wantHref + "\">"), std::string::npos) << c.address;
    // Pages built without a delay carry no countdown script, so a script tag found here would have
    // come in through the text or the address.
    EXPECT_EQ(page.find("<script>"), std::string::npos) << c.address;
  }
}

TEST(OwnPages, RetryDelaysAreSaidInWholeUnits) {
  // Minutes are used when they come out whole: 60 and 120 become minutes, 90 stays in seconds.
  const std::pair<int, const char*> cases[] = {
      {1, "1 second"}, {2, "2 seconds"}, {32, "32 seconds"}, {60, "1 minute"}, {90, "90 seconds"}, {120, "2 minutes"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(retryDelayText(std::chrono::seconds(seconds)), text);
}

TEST(OwnPages, ProblemSentencesNameEachCertificateFaultAndTheEnginesMessage) {
  // A set of bits becomes one list, with commas and a final "and"; the empty set has a sentence of
  // its own.
  const std::pair<unsigned, const char*> faults[] = {
      {0, "its certificate could not be checked."},
      {kExpired, "its certificate has expired."},
      {kUnknownAuthority | kOtherSite, "its certificate is not from an authority this system trusts and is for another "
                                       "site."},
      {kNotYetValid | kRevoked | kInsecure, "its certificate is not valid yet, has been revoked and is not secure "
                                            "enough."},
  };
  for (const auto& [set, said] : faults)
    EXPECT_EQ(insecureConnectionSentence("h.test", set), std::string("The connection to h.test is not secure: ") + said)
        << set;
  // Spaces and full stops at the end are trimmed before one full stop is added, so ". ." leaves
  // nothing and reads like an empty message.
  const std::pair<const char*, const char*> messages[] = {
      {"Unacceptable TLS certificate. ", "Loading the page from h.test failed: Unacceptable TLS certificate."},
      {"", "Loading the page from h.test failed."},
      {". .", "Loading the page from h.test failed."},
  };
  for (const auto& [message, said] : messages) EXPECT_EQ(loadFailedSentence("h.test", message), said) << message;
}

}  // namespace
}  // namespace quarvel
