#include "base/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "conformance.hpp"

namespace quarvel {
namespace {

TEST(Json, DuplicateMembersAreRejectedAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  for (const Case& c : {Case{R"({"a":1,"a":2})", "duplicate member `a`"},
                        Case{R"({"o":{"headers":{},"headers":{}}})", "duplicate member `headers`"},
                        Case{R"([{"k":1},{"k":2}])", nullptr},  // sibling objects are separate
                        Case{R"({"a":{"a":1}})", nullptr},
                        Case{R"({"a":[{"b":1,"c":{"b":2}}],"b":3})", nullptr},
                        Case{R"({"x":{"y":1},"y":2,"x":0})", "duplicate member `x`"}}) {
    const auto r = parseJson(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    }
  }
}

TEST(Json, MalformedTextGivesTheParserMessage) {
  const auto r = parseJson("{\"a\":");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("parse error"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos);
}

TEST(Json, CompactWriterReplacesInvalidUtf8) {
  EXPECT_EQ(toJsonText(Json{{"a", 1}, {"b", "x y"}}), R"({"a":1,"b":"x y"})");
  EXPECT_EQ(toJsonText(Json("\xFF")), "\"\xEF\xBF\xBD\"");
}

// JSONTestSuite: files starting y_ must parse, n_ must not; i_ files are the parser's choice and only must not
// crash. The two y_ files with a member named twice are refused on purpose: that strictness is the point of
// parseJson.
TEST(JsonConformance, TestParsing) {
  std::size_t total = 0, passed = 0;
  const auto dir = testing::conformancePath("json/test_parsing");
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[1] != '_') continue;
    const std::string text = testing::readConformanceFile("json/test_parsing/" + name);
    const bool ok = parseJson(text).ok();
    if (name[0] == 'i') continue;
    ++total;
    const bool want = name[0] == 'y' && name.find("duplicated_key") == std::string::npos;
    if (ok == want) ++passed;
    EXPECT_EQ(ok, want) << name;
  }
  testing::reportConformance("json", passed, total);
  EXPECT_GT(total, 250u);
}

}  // namespace
}  // namespace quarvel
