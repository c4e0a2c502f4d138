/*
 * Table-driven checks of how a WebView2 runtime is chosen: which release channels are searched and
 * in what order, which versions are acceptable, and which source of settings wins. The functions
 * under test take plain text and values, so nothing here reads the real environment, policies or
 * installed runtimes. A parsed channel list becomes a bit mask, resolveRuntimeSearch settles that
 * mask and a direction from the app's values and the overrides, and channelOrder turns the two
 * into the list to walk.
 */
#include "host/win32/runtime_search.hpp"

#include <gtest/gtest.h>

namespace quarvel::win32 {
namespace {

using Channel = ReleaseChannel;

// WEBVIEW2_RELEASE_CHANNELS and the ReleaseChannels policy, as Microsoft's loader reads them: "0" stable to "3"
// canary; digits past 3 and empty entries name nothing; any other text is stable.
TEST(RuntimeSearch, ReleaseChannelLists) {
  struct Case {
    const char* list;
    // Bit n stands for channel number n, so "0,2" gives 1 + 4 = 0x5, and neither order nor
    // repetition in the list matters.
    unsigned mask;
  };
  // A number out of range adds no bit, even one as long as 99999999999, while text that is no
  // plain number adds the stable bit: "-1,2" is therefore stable plus dev, 0x5. Spaces around an
  // entry and leading zeros are ignored.
  for (const Case& c : {Case{"0", 0x1}, Case{"3", 0x8}, Case{"0,2", 0x5}, Case{"2,0", 0x5}, Case{" 3 , 1", 0xA},
                        Case{"03", 0x8}, Case{"x", 0x1}, Case{"3,x", 0x9}, Case{"7", 0x0}, Case{"3,", 0x8},
                        Case{"-1,2", 0x5}, Case{"1.0", 0x1}, Case{"2,2", 0x4}, Case{"99999999999,3", 0x8},
                        Case{",", 0x0}, Case{"3 ,4", 0x8}, Case{"+3", 0x1}, Case{"3x", 0x1}, Case{"0000", 0x1}})
    EXPECT_EQ(parseReleaseChannels(c.list), c.mask) << c.list;
}

TEST(RuntimeSearch, VersionsCompareByNumber) {
  struct Case {
    const char* a;
    const char* b;
    // The sign tells which is newer: 1 when a is, -1 when b is, 0 when they are equal.
    int order;
  };
  // Comparing as text would put "99" after "100". Missing trailing parts count as zero, so "1.0"
  // equals "1".
  for (const Case& c : {Case{"86.0.616.0", "86.0.615.99", 1}, Case{"100.0.0.0", "99.0.0.0", 1},
                        Case{"145.0.3800.47", "146.0.1.0", -1}, Case{"1.0", "1", 0}, Case{"1.0.0.1", "1", 1},
                        Case{"145.0.3800.47", "145.0.3800.47", 0}})
    EXPECT_EQ(compareRuntimeVersions(c.a, c.b), c.order) << c.a << " " << c.b;
  // Malformed text has no order at all, which callers must tell apart from 0. A ten-digit part is
  // refused too, although 1234567890 would fit in 32 bits.
  for (const char* bad : {"", "1..2", "x", "1.2 beta", "1.2.", "1234567890.1"})
    EXPECT_EQ(compareRuntimeVersions(bad, "1"), std::nullopt) << bad;
}

// Installed runtimes below the minimum, or whose records name no version, are passed over.
TEST(RuntimeSearch, UsableVersions) {
  // The first entry is the minimum itself, which is accepted.
  for (const char* yes : {"86.0.616.0", "86.0.616.1", "100.0.0.0", "145.0.3800.47", "146.0.1.0"})
    EXPECT_TRUE(isUsableRuntimeVersion(yes)) << yes;
  for (const char* no : {"86.0.615.99", "80.0.0.0", "9.0.0.0", "0.0.0.0", "", "145.0.3800.47 canary", "145.0.3800.x"})
    EXPECT_FALSE(isUsableRuntimeVersion(no)) << no;
}

TEST(RuntimeSearch, ChannelOrder) {
  RuntimeSearch s;
  EXPECT_EQ(s.channelOrder(), (std::vector{Channel::Stable, Channel::Beta, Channel::Dev, Channel::Canary}));
  s.leastStableFirst = true;
  // 0xB is 8 + 2 + 1, so dev (bit 2) drops out and the rest come in reverse.
  s.releaseChannels = 0xB;
  EXPECT_EQ(s.channelOrder(), (std::vector{Channel::Canary, Channel::Beta, Channel::Stable}));
  // An empty mask means no channel to search; it does not fall back to all four.
  s.releaseChannels = 0;
  EXPECT_TRUE(s.channelOrder().empty());
}

// Sources come in the loader's order: the environment, the machine's policies, the user's policies.
TEST(RuntimeSearch, OverridePrecedence) {
  struct Case {
    const char* name;
    std::vector<RuntimeOverrides> sources;
    // Stays empty unless a source names a folder, since the app passes no fixed folder of its own.
    std::optional<std::string> fixedFolder;
    std::string userDataFolder;
    unsigned channels;
    bool leastStableFirst;
  };
  // Sets one member and leaves the others unset, so each row shows the effect of just the values
  // it names.
  const auto with = [](auto member, const char* value) {
    RuntimeOverrides o;
    o.*member = value;
    return o;
  };
  using O = RuntimeOverrides;
  const O none;
  // Rows expecting "C:\\app", 0x3 or true for a field see the app's own value kept or matched. An
  // empty text passes the choice to the next source, but "4" counts as set and replaces 0x3 with
  // 0x0.
  const std::vector<Case> cases = {
      {"the app's choice", {none, none, none}, std::nullopt, "C:\\app", 0x3, true},
      {"environment before machine policy",
       {with(&O::releaseChannels, "0"), with(&O::releaseChannels, "3"), none}, std::nullopt, "C:\\app", 0x1, true},
      {"machine policy before user policy",
       {none, with(&O::channelSearchKind, "0"), with(&O::channelSearchKind, "1")}, std::nullopt, "C:\\app", 0x3, false},
      {"user policy alone", {none, none, with(&O::releaseChannels, "2")}, std::nullopt, "C:\\app", 0x4, true},
      {"an empty value is unset", {with(&O::releaseChannels, ""), with(&O::releaseChannels, "3"), none}, std::nullopt,
       "C:\\app", 0x8, true},
      {"a search kind anywhere before the older preference",
       {with(&O::releaseChannelPreference, "1"), none, with(&O::channelSearchKind, "0")}, std::nullopt, "C:\\app", 0x3,
       false},
      {"the older preference without a search kind", {none, with(&O::releaseChannelPreference, "1"), none},
       std::nullopt, "C:\\app", 0x3, true},
      {"only 1 searches from the least stable", {with(&O::channelSearchKind, "2"), none, none}, std::nullopt,
       "C:\\app", 0x3, false},
      {"a text starting with 1", {with(&O::channelSearchKind, "01"), none, none}, std::nullopt, "C:\\app", 0x3, true},
      {"a text starting with +1", {with(&O::releaseChannelPreference, "+1"), none, none}, std::nullopt, "C:\\app", 0x3,
       true},
      {"1 followed by more", {with(&O::channelSearchKind, "1x"), none, none}, std::nullopt, "C:\\app", 0x3, true},
      {"-1 is not 1", {with(&O::channelSearchKind, "-1"), none, none}, std::nullopt, "C:\\app", 0x3, false},
      {"no number at all", {with(&O::channelSearchKind, "x1"), none, none}, std::nullopt, "C:\\app", 0x3, false},
      {"no channel named", {with(&O::releaseChannels, "4"), none, none}, std::nullopt, "C:\\app", 0x0, true},
      {"a fixed folder from policy", {none, none, with(&O::browserExecutableFolder, "C:\\fixed")}, "C:\\fixed",
       "C:\\app", 0x3, true},
      {"a fixed folder from the environment first",
       {with(&O::browserExecutableFolder, "C:\\env"), with(&O::browserExecutableFolder, "C:\\policy"), none},
       "C:\\env", "C:\\app", 0x3, true},
      {"the user data folder from policy", {none, with(&O::userDataFolder, "C:\\policy"), none}, std::nullopt,
       "C:\\policy", 0x3, true},
      {"the user data folder from the environment first",
       {with(&O::userDataFolder, "C:\\env"), with(&O::userDataFolder, "C:\\policy"), none}, std::nullopt, "C:\\env",
       0x3, true},
  };
  for (const Case& c : cases) {
    const RuntimeSearch s = resolveRuntimeSearch("C:\\app", 0x3, true, c.sources);
    EXPECT_EQ(s.fixedFolder, c.fixedFolder) << c.name;
    EXPECT_EQ(s.userDataFolder, c.userDataFolder) << c.name;
    EXPECT_EQ(s.releaseChannels, c.channels) << c.name;
    EXPECT_EQ(s.leastStableFirst, c.leastStableFirst) << c.name;
  }
}

}  // namespace
}  // namespace quarvel::win32
