#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Ids read from headers and messages: digits only, within 32 bits, whatever their length.
TEST(Ascii, DecimalU32) {
  struct Case {
    const char* text;
    bool allowPlus;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"0", false, 0u},
      {"7", false, 7u},
      {"4294967295", false, 4294967295u},
      {"4294967296", false, std::nullopt},
      {"18446744073709551616", false, std::nullopt},  // past 64 bits too
      {"99999999999999999999999999", false, std::nullopt},
      {"0000000000000000000000000042", false, 42u},
      {"", false, std::nullopt},
      {"+1", false, std::nullopt},
      {"+1", true, 1u},
      {"+", true, std::nullopt},
      {"++1", true, std::nullopt},
      {"-1", true, std::nullopt},
      {" 1", false, std::nullopt},
      {"1 ", false, std::nullopt},
      {"1a", false, std::nullopt},
      {"1.0", false, std::nullopt},
      {"\xD9\xA1", false, std::nullopt},  // a digit of another script
  };
  for (const Case& c : cases) EXPECT_EQ(parseDecimalU32(c.text, c.allowPlus), c.want) << c.text;
}

}  // namespace
}  // namespace quarvel
