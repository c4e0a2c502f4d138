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
      // The first eight digits are read as one word: each place of it, and the bytes next to the digits.
      {"12345678", false, 12345678u},
      {"99999999", false, 99999999u},
      {"00000000", false, 0u},
      {"3869418427", false, 3869418427u},
      {"+4294967295", true, 4294967295u},
      {"1234567/9", false, std::nullopt},
      {":2345678", false, std::nullopt},
      {"1234567:", false, std::nullopt},
      {"123" "\x3F" "5678", false, std::nullopt},
      {"1234" "\xB0" "5678", false, std::nullopt},
      {"12345678a", false, std::nullopt},
      {"429496729a", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDecimalU32(c.text, c.allowPlus), c.want) << c.text;
}

// Header names and values are judged eight or sixteen bytes at a step: every byte value, at every place of texts from
// 1 to 40 bytes, gets the answer of the plain rules (a token; header text: printable ASCII or a tab; a value a request
// can carry: no CR, LF or NUL), among bytes at both ends of the printable range.
TEST(Ascii, HeaderChecksAgreeWithTheByteRulesAtEveryOffset) {
  const auto token = [](std::string_view s) {
    for (char c : s) {
      if (c <= ' ' || c >= 0x7F || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
        return false;
    }
    return !s.empty();
  };
  const auto text = [](std::string_view s) {
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
  };
  const auto carried = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; };
  int wrong = 0;
  for (const char filler : {' ', '~', 'a', '\x01'}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string s(length, filler);
          s[at] = static_cast<char>(b);
          if ((isHeaderText(s) != text(s) || isHttpHeaderValue(s) != carried(s) || isHttpToken(s) != token(s)) &&
              ++wrong < 10)
            ADD_FAILURE() << "byte " << b << " at " << at << " of " << length << " among " << int(filler);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(isHeaderText(""));
  EXPECT_FALSE(isHttpToken(""));
  EXPECT_TRUE(isHeaderText("a\tb\tc d e f g h i j"));
  EXPECT_FALSE(isHeaderText(std::string("abcdefgh\0", 9)));
}

}  // namespace
}  // namespace quarvel
