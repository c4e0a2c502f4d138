// Runs the WHATWG URL test data (web-platform-tests) against the parser, every case of every file.
#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/url.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

using testing::readConformanceFile;
using testing::reportConformance;

// Cases known to fail, by input, each with its reason. A case listed here that starts passing fails the test
// too, so the list cannot go stale. (None at present.)
const std::set<std::string> kUrlExpectedFailures = {
};

// ICU 72 (Debian 12) carries the UTS #46 mapping table of Unicode 15.0. These cases follow the table of Unicode
// 15.1/16.0, which changed exactly these code points; with a newer ICU they pass and must leave this list.
const std::set<std::string> kToAsciiExpectedFailures = {
    "look\u180Eout.net",     // U+180E MONGOLIAN VOWEL SEPARATOR: disallowed in 15.0, ignored since 16.0
    "look\u206Bout.net",     // U+206B ACTIVATE SYMMETRIC SWAPPING: disallowed in 15.0, ignored since 16.0
    "\u04C0.com",            // U+04C0 CYRILLIC LETTER PALOCHKA: maps to U+04CF since 16.0
    "\U0002F868.com",        // U+2F868 CJK COMPATIBILITY IDEOGRAPH: mapping corrected to U+36FC in 16.0
    "\u2183.com",            // U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED: maps to U+2184 since 16.0
    "\u1E9E.com",            // U+1E9E LATIN CAPITAL LETTER SHARP S: maps to U+00DF (not "ss") since 15.1
    "\u1E9E.foo.com",
};

std::string field(const Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "origin") return u.origin();
  if (name == "protocol") return std::string(u.protocol());
  if (name == "username") return std::string(u.username());
  if (name == "password") return std::string(u.password());
  if (name == "host") return std::string(u.hostAndPort());
  if (name == "hostname") return std::string(u.hostname());
  if (name == "port") return u.port() ? std::to_string(*u.port()) : "";
  if (name == "pathname") return std::string(u.pathname());
  if (name == "search") return std::string(u.search());
  if (name == "hash") return std::string(u.hash());
  return "<unknown field " + name + ">";
}

// Checks one case; returns an empty string when it passes, else what differed.
std::string runCase(const Json& c) {
  const std::string input = c.at("input").get<std::string>();
  const bool expectFailure = c.value("failure", false);
  std::optional<Result<Url>> base;
  if (c.contains("base") && !c.at("base").is_null()) {
    base.emplace(Url::parse(c.at("base").get<std::string>()));
    if (!*base) return expectFailure ? "" : "base did not parse";
  }
  auto url = base ? Url::parse(input, &base->value()) : Url::parse(input);
  if (expectFailure) return url ? "parsed as " + url->href() + ", expected failure" : "";
  if (!url) return "failed to parse";
  std::string diff;
  for (const char* name : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                           "pathname", "search", "hash"}) {
    if (!c.contains(name)) continue;
    const std::string want = c.at(name).get<std::string>();
    const std::string got = field(*url, name);
    if (want != got) diff += std::string(name) + ": got \"" + got + "\" want \"" + want + "\"; ";
  }
  return diff;
}

// Without the full Unicode library (Windows without icu.dll, as under Wine) domains go through the system's own
// IDNA conversion: a case with a non-ASCII byte may then differ, every other case must still hold.
bool toleratedWithoutIcu(const std::string& input) {
  return !unicode::libraryAvailable() &&
         std::any_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

const char* conformanceName(const char* name) {
  static std::string withoutIcu;
  if (unicode::libraryAvailable()) return name;
  withoutIcu = std::string(name) + " (the system's IDNA, no ICU)";
  return withoutIcu.c_str();
}

// The system's IDNA conversion maps sharp s, final sigma and the joiners the old way, naming another host than
// the standard's; without ICU such a domain is refused rather than sent elsewhere.
TEST(UrlConformance, WithoutIcuTheChangedCharactersAreRefused) {
  if (unicode::libraryAvailable()) GTEST_SKIP() << "the full Unicode library is present";
  for (const char* input : {"https://fa\xc3\x9f.example/", "https://\xcf\x83\xcf\x82.example/", "https://a\xe2\x80\x8d.example/"})
    EXPECT_FALSE(Url::parse(input)) << input;
  const auto plain = Url::parse("https://b\xc3\xbc" "cher.example/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->hostname(), "xn--bcher-kva.example");
}

TEST(UrlConformance, UrlTestData) {
  QUARVEL_NEEDS_CONFORMANCE("url");
  const auto data = parseJson(readConformanceFile("url/urltestdata.json"));
  ASSERT_TRUE(data.ok()) << data.error().message;
  std::size_t total = 0, passed = 0;
  for (const Json& c : *data) {
    if (c.is_string()) continue;  // comments
    ++total;
    const std::string input = c.at("input").get<std::string>();
    const std::string diff = runCase(c);
    const bool expected = kUrlExpectedFailures.count(input) != 0;
    if (diff.empty()) {
      ++passed;
      EXPECT_TRUE(!expected || !unicode::libraryAvailable()) << "listed as failing but passes: " << input;
    } else {
      EXPECT_TRUE(expected || toleratedWithoutIcu(input))
          << "input \"" << input << "\" base " << c.value("base", Json()).dump() << ": " << diff;
    }
  }
  reportConformance(conformanceName("url"), passed, total);
  EXPECT_EQ(total, 891u);
}

// toascii.json: domain to ASCII as seen through the host of an https URL.
TEST(UrlConformance, ToAscii) {
  QUARVEL_NEEDS_CONFORMANCE("url");
  const auto data = parseJson(readConformanceFile("url/toascii.json"));
  ASSERT_TRUE(data.ok()) << data.error().message;
  std::size_t total = 0, passed = 0;
  for (const Json& c : *data) {
    if (c.is_string()) continue;
    ++total;
    const std::string input = c.at("input").get<std::string>();
    const auto url = Url::parse("https://" + input + "/x");
    bool ok;
    if (c.at("output").is_null()) {
      ok = !url;
    } else {
      ok = url && url->hostname() == c.at("output").get<std::string>() && url->pathname() == "/x";
    }
    const bool expected = kToAsciiExpectedFailures.count(input) != 0;
    if (ok) ++passed;
    if (unicode::libraryAvailable()) {
      EXPECT_NE(ok, expected) << (ok ? "listed as failing but passes: " : "") << "input \"" << input << "\" got "
                              << (url ? url->href() : "failure");
    } else if (!toleratedWithoutIcu(input)) {
      EXPECT_TRUE(ok) << "input \"" << input << "\" got " << (url ? url->href() : "failure");
    }
  }
  reportConformance(conformanceName("toascii"), passed, total);
  EXPECT_EQ(total, 87u);
}

}  // namespace
}  // namespace quarvel
