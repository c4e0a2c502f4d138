/*
 * Checks Z85 encoding and decoding against shared vectors, and the invoke key written in the same
 * alphabet. The vector suite runs each valid entry in both directions, expects a refusal for each
 * invalid one, and prints a single tally. The key tests need no data files: they check the form of
 * generated keys and that matching refuses near misses.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/json.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/z85.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

// Reads two digits per byte, so "864f" gives 0x86, 0x4F; an odd last digit is dropped, and
// std::stoi throws if a pair does not start with a hex digit.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Z85Conformance, ValidAndInvalidVectors) {
  QUARVEL_NEEDS_CONFORMANCE("z85");
  const auto valid = parseJson(testing::readConformanceFile("z85/z85.json"));
  const auto invalid = parseJson(testing::readConformanceFile("z85/z85-invalid.json"));
  ASSERT_TRUE(valid.ok() && invalid.ok());
  std::size_t total = 0, passed = 0;
  for (const Json& v : *valid) {
    ++total;
    const auto bytes = fromHex(v.at("hex").get<std::string>());
    const std::string text = v.at("z85").get<std::string>();
    const auto encoded = z85Encode(bytes);
    const auto decoded = z85Decode(text);
    const bool ok = encoded && *encoded == text && decoded && *decoded == bytes;
    EXPECT_TRUE(ok) << text;
    passed += ok;
  }
  for (const Json& v : *invalid) {
    ++total;
    const bool ok = !z85Decode(v.at("z85").get<std::string>()).ok();
    EXPECT_TRUE(ok) << v.dump();
    passed += ok;
  }
  testing::reportConformance("z85", passed, total);
  // Pins the number of vectors in both files together, so a shortened or emptied file cannot pass
  // unnoticed.
  EXPECT_EQ(total, 23u);
  // Z85 turns 4 bytes into 5 characters, so 3 bytes have no encoding.
  EXPECT_FALSE(z85Encode(std::vector<std::uint8_t>(3)).ok());
}

TEST(InvokeKey, TwentyZ85CharactersFreshPerProcess) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const InvokeKey key = InvokeKey::generate();
    // 128 bits are 16 bytes, or four groups of 5 characters.
    ASSERT_EQ(key.text().size(), 20u);
    for (char c : key.text()) ASSERT_NE(alphabet.find(c), std::string::npos) << key.text();
    // No quote or backslash: the key's JSON.parse('...') form needs no escaping.
    EXPECT_EQ(key.text().find_first_of("'\"\\"), std::string::npos);
    EXPECT_TRUE(z85Decode(key.text()).ok());
    seen.insert(key.text());
  }
  EXPECT_EQ(seen.size(), 50u);  // 128 random bits: a repeat would mean a broken source
}

TEST(InvokeKey, MatchesExactlyIncludingLength) {
  const InvokeKey key = InvokeKey::fromText("0123456789abcdefghij");
  EXPECT_TRUE(key.matches("0123456789abcdefghij"));
  EXPECT_FALSE(key.matches("0123456789abcdefghiJ"));
  EXPECT_FALSE(key.matches("0123456789abcdefghi"));
  EXPECT_FALSE(key.matches("0123456789abcdefghijk"));
  EXPECT_FALSE(key.matches(""));
  // One bit off at any place, in the whole words or the rest.
  for (std::size_t i = 0; i < 20; ++i) {
    std::string near = key.text();
    // Flipping the lowest bit keeps the length at 20 and always changes the character, as '0'
    // (0x30) to '1' (0x31).
    near[i] = static_cast<char>(near[i] ^ 0x01);
    EXPECT_FALSE(key.matches(near)) << i;
  }
}

}  // namespace
}  // namespace quarvel
