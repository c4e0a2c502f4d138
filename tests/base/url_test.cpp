/*
 * Feeds text to Url::parse and compares the components and the href serialization with literal
 * expectations, then checks the percent-encoding and UTF-8 helpers directly. Most tests are
 * tables. A parse that should succeed is guarded by ASSERT_TRUE, which leaves the test before the
 * failed result is dereferenced, while a wrong component only fails its EXPECT and the other rows
 * still run. Input that must be refused is checked for failure alone, not for a message.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(Url, ComponentsOfTheStartPage) {
  const auto u = Url::parse("https://quarvel.pelmarox.io/start");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->hostname(), "quarvel.pelmarox.io");
  EXPECT_EQ(u->hostKind(), HostKind::Domain);
  EXPECT_FALSE(u->port().has_value());
  EXPECT_EQ(u->pathname(), "/start");
  EXPECT_FALSE(u->query().has_value());
  EXPECT_FALSE(u->fragment().has_value());
  EXPECT_EQ(u->origin(), "https://quarvel.pelmarox.io");
}

TEST(Url, PortsAndDefaultPortElision) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
    const char* href;
  };
  // 8443 stays because it is not the default of https, while 443 on https vanishes from both
  // port() and href(). "0080" is read as the number 80, so http drops it too. The ipc scheme has
  // no default port, so its 443 is kept.
  for (const Case& c : {Case{"https://127.0.0.1:8443/start", 8443, "https://127.0.0.1:8443/start"},
                        Case{"https://h:443/", std::nullopt, "https://h/"},
                        Case{"http://h:0080/", std::nullopt, "http://h/"},
                        Case{"ipc://localhost:443/x", 443, "ipc://localhost:443/x"}}) {
    const auto u = Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input;
    EXPECT_EQ(u->port(), c.port) << c.input;
    EXPECT_EQ(u->href(), c.href);
  }
  // 65536 is one more than a 16-bit port can hold. Digits followed by a letter fail as a whole
  // instead of being read as port 1.
  EXPECT_FALSE(Url::parse("http://h:65536/").ok());
  EXPECT_FALSE(Url::parse("http://h:1x/").ok());
}

TEST(Url, CustomSchemesOfTheShell) {
  const auto u = Url::parse("shell://localhost/index.html?q#f");
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->isSpecial());
  // A non-special scheme gets an opaque host even when the text is an ordinary name, and its
  // origin serializes to "null", so origin() cannot tell one shell page from another.
  EXPECT_EQ(u->hostKind(), HostKind::Opaque);
  EXPECT_EQ(u->hostname(), "localhost");
  EXPECT_EQ(u->query(), "q");
  EXPECT_EQ(u->fragment(), "f");
  EXPECT_EQ(u->withoutFragment(), "shell://localhost/index.html?q");
  EXPECT_EQ(u->origin(), "null");

  // With no slash after the colon, the rest is one opaque path, so pathname() has no leading
  // slash.
  const auto opaque = Url::parse("about:blank");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->hasOpaquePath());
  EXPECT_EQ(opaque->pathname(), "blank");
}

TEST(Url, EmptyQueryAndFragmentAreKeptButSearchIsEmpty) {
  const auto u = Url::parse("http://h/p?#");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->href(), "http://h/p?#");
  // This comparison fails on nullopt, so it proves the query is present but empty. search()
  // returns "" here although href() keeps the "?".
  EXPECT_EQ(u->query(), "");
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->fragment(), "");
  EXPECT_EQ(u->hash(), "");
}

TEST(Url, RelativeResolution) {
  const auto base = Url::parse("https://quarvel.pelmarox.io/a/b/c?x#y");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* input;
    const char* href;
  };
  // The last base segment, "c", is replaced: "d" lands in /a/b/, and "../../d" climbs to the root.
  // Empty input keeps path and query but drops the fragment "y"; "//other/" keeps only the scheme.
  for (const Case& c : {Case{"", "https://quarvel.pelmarox.io/a/b/c?x"},
                        Case{"d", "https://quarvel.pelmarox.io/a/b/d"},
                        Case{"../../d", "https://quarvel.pelmarox.io/d"},
                        Case{"/start", "https://quarvel.pelmarox.io/start"},
                        Case{"?q", "https://quarvel.pelmarox.io/a/b/c?q"},
                        Case{"#z", "https://quarvel.pelmarox.io/a/b/c?x#z"},
                        Case{"//other/", "https://other/"}}) {
    const auto u = Url::parse(c.input, &*base);
    ASSERT_TRUE(u.ok()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
  EXPECT_FALSE(Url::parse("relative").ok());
}

TEST(Url, InvalidUtf8InInputBecomesReplacementCharacter) {
  // The lone byte FF becomes U+FFFD, whose UTF-8 bytes EF BF BD are then percent-encoded in the
  // path.
  const auto u = Url::parse("http://h/\xFF");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->pathname(), "/%EF%BF%BD");
}

TEST(Url, PercentHelpers) {
  // %69 decodes to "i" and %2E to "."; "%zz" and the cut-off "%4" are not escapes and pass through
  // unchanged.
  EXPECT_EQ(percentDecode("%69ndex%2Ehtml%zz%4"), "index.html%zz%4");
  std::string out;
  percentEncode("a b/\xC3\xA9", EncodeSet::Component, out);
  EXPECT_EQ(out, "a%20b%2F%C3%A9");
  // C3 needs a continuation byte and "(" is none, so only C3 is replaced. The truncated pair E2 82
  // yields one replacement character, not two.
  EXPECT_EQ(toValidUtf8("a\xC3(b\xE2\x82"), "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
  EXPECT_EQ(toValidUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // a UTF-16 surrogate
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Plain absolute addresses and their near neighbours: case, ports, empty paths, dot segments, IPv4-like hosts.
TEST(Url, SimpleAbsoluteAddressesAndTheirNeighbours) {
  struct Case {
    const char* input;
    const char* href;
  };
  // In "0x7f.1" the last part fills the remaining three bytes, giving 127.0.0.1. "%2e" counts as a
  // dot segment, and "'" is encoded in the query but not in the path.
  for (const Case& c : {Case{"HTTPS://Quarvel.Pelmarox.IO:8443", "https://quarvel.pelmarox.io:8443/"},
                        Case{"https://h", "https://h/"}, Case{"https://h?q#f", "https://h/?q#f"},
                        Case{"http://h:80/", "http://h/"}, Case{"http://h:0/", "http://h:0/"},
                        Case{"http://h:00/", "http://h:0/"}, Case{"http://1.2.3.4/", "http://1.2.3.4/"},
                        Case{"http://0x7f.1/", "http://127.0.0.1/"}, Case{"http://h/./a/../b", "http://h/b"},
                        Case{"http://h/.well-known/x", "http://h/.well-known/x"}, Case{"http://h/a.b/c.d", "http://h/a.b/c.d"},
                        Case{"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"}, Case{"http://h\\a", "http://h/a"},
                        Case{"http://h/%2e/x", "http://h/x"}, Case{"http://h/a'b?'", "http://h/a'b?%27"},
                        Case{"ws://h:80/", "ws://h/"}, Case{"ftp://h:21", "ftp://h/"}, Case{"http://h:/", "http://h/"},
                        Case{"http://h.:8/", "http://h.:8/"}, Case{"http://\th\n/", "http://h/"}}) {
    const auto u = Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    const auto again = Url::parse(u->href());
    ASSERT_TRUE(again.ok()) << c.href;
    EXPECT_EQ(again->href(), c.href);  // a serialization parses to itself
    EXPECT_EQ(again->pathname(), u->pathname());
    EXPECT_EQ(again->hostAndPort(), u->hostAndPort());
    EXPECT_EQ(again->search(), u->search());
    EXPECT_EQ(again->hash(), u->hash());
  }
  // The tab in the last but one entry is stripped, as in the table above, but the space after it
  // stays in the host and makes the parse fail.
  for (const char* bad : {"http://h:65536/", "http://:80/", "http://h:8a/", "http://h h/", "http://\t h/", "http://[::1/"})
    EXPECT_FALSE(Url::parse(bad).ok()) << bad;
}

}  // namespace
}  // namespace quarvel
