#include "base/ascii.hpp"
#include "base/headers.hpp"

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

// Header text is judged eight bytes at a step: every byte value, at every place of texts from 1 to 24 bytes, gets the
// answer of the plain rule (printable ASCII or a tab), next to bytes at both ends of the printable range.
TEST(Ascii, HeaderTextAgreesWithTheByteRuleAtEveryOffset) {
  const auto rule = [](std::string_view text) {
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
  };
  int wrong = 0;
  for (const char filler : {' ', '~', 'a'}) {
    for (std::size_t length = 1; length <= 24; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string text(length, filler);
          text[at] = static_cast<char>(b);
          if (isHeaderText(text) != rule(text) && ++wrong < 10)
            ADD_FAILURE() << "byte " << b << " at " << at << " of " << length;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(isHeaderText(""));
  EXPECT_TRUE(isHeaderText("a\tb\tc d e f g h i j"));
  EXPECT_FALSE(isHeaderText(std::string("abcdefgh\0", 9)));
}

}  // namespace
}  // namespace quarvel
