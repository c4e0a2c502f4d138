/*
 * Checks that one Windows command line text is split into the arguments recorded for
 * CommandLineToArgvW, and that an empty text still gives an argument.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

TEST(CommandLineConformance, CommandLineToArgvW) {
  QUARVEL_NEEDS_CONFORMANCE("cmdline");
  const auto data = parseJson(testing::readConformanceFile("cmdline/commandlinetoargvw.json"));
  ASSERT_TRUE(data.ok());
  std::size_t total = 0, passed = 0;
  for (const Json& c : *data) {
    ++total;
    const auto got = splitWindowsCommandLine(c.at("cmdline").get<std::string>(), "C:\\Quarvel\\quarvel.exe");
    const auto want = c.at("argv").get<std::vector<std::string>>();
    EXPECT_EQ(got, want) << c.at("cmdline");
    passed += got == want;
  }
  testing::reportConformance("cmdline", passed, total);
  // The fixed count keeps a shortened case file from passing unnoticed.
  EXPECT_EQ(total, 28u);
}

TEST(CommandLine, EmptyGivesTheExecutable) {
  EXPECT_EQ(splitWindowsCommandLine("", "C:\\q.exe"), std::vector<std::string>{"C:\\q.exe"});
}

}  // namespace
}  // namespace quarvel
