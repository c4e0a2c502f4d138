/*
 * Parses semantic versions and renders them back, expecting the same text, then checks that
 * malformed ones are refused with an error naming the input.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(SemVer, ParsesAndRenders) {
  // The last entry has the largest 64-bit major number, 2^64 - 1; the rejected list below holds
  // the next one up, which must fail rather than wrap to 0.
  for (const char* text : {"1.0.0", "0.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x-y-z.--", "1.0.0+build.5", "1.0.0-rc.1+exp.sha.5114f85",
                           "18446744073709551615.0.0"}) {
    const auto v = SemVer::parse(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(v->toString(), text);
  }
  const auto v = SemVer::parse("1.2.3-rc.1+b7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  // The separators `-` and `+` are not part of the stored fields.
  EXPECT_EQ(v->preRelease, "rc.1");
  EXPECT_EQ(v->build, "b7");
}

TEST(SemVer, RejectsMalformedText) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0+",
                           "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "1.-1.0",
                           "18446744073709551616.0.0", "1.0.x"}) {
    const auto v = SemVer::parse(text);
    ASSERT_FALSE(v.ok()) << text;
    // The input is quoted unchanged, so surrounding spaces stay in the message.
    EXPECT_EQ(v.error().message, std::string("invalid semantic version: ") + text);
  }
}

}  // namespace
}  // namespace quarvel
