/*
 * Runs MIME type strings through the parser and compares the serialized result, first over two
 * conformance files and then on a few inputs written out here.
 */
#include "base/mime.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

TEST(MimeConformance, MimeTypes) {
  QUARVEL_NEEDS_CONFORMANCE("mimesniff");
  std::size_t total = 0, passed = 0;
  for (const char* file : {"mimesniff/mime-types.json", "mimesniff/generated-mime-types.json"}) {
    // The JSON reader refuses a lone surrogate escape, which would lose the whole file, so these
    // are replaced before parsing.
    const auto data = parseJson(testing::replaceLoneSurrogateEscapes(testing::readConformanceFile(file)));
    ASSERT_TRUE(data.ok()) << data.error().message;
    for (const Json& c : *data) {
      if (c.is_string()) continue;
      ++total;
      const auto parsed = MimeType::parse(c.at("input").get<std::string>());
      // A null output means the input must fail to parse; otherwise it must parse and serialize to
      // exactly that text.
      const bool ok = c.at("output").is_null() ? !parsed : parsed && parsed->serialize() == c.at("output");
      EXPECT_TRUE(ok) << file << ": " << c.at("input") << " -> " << (parsed ? parsed->serialize() : "failure");
      passed += ok;
    }
  }
  testing::reportConformance("mimetype", passed, total);
  // Pins the number of cases run, 955, so entries dropped from the data or skipped by the loop
  // fail the test.
  EXPECT_EQ(total, 74u + 881u);
}

TEST(Mime, EssenceAndParameters) {
  const auto m = MimeType::parse(" Application/JSON ; Charset=\"utf-8\" ");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->essence(), "application/json");
  EXPECT_EQ(m->serialize(), "application/json;charset=utf-8");
  EXPECT_FALSE(MimeType::parse("application").has_value());
  EXPECT_FALSE(MimeType::parse("/json").has_value());
}

}  // namespace
}  // namespace quarvel
