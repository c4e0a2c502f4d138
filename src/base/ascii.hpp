#pragma once
// ASCII case for protocol texts (header names, schemes, suffixes, media types): other bytes, UTF-8 included, and
// other code points stay as they are, whatever the user's locale. Also the strict decimal reading that header values
// and ids need.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char32_t asciiLower(char32_t c) noexcept { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}
inline std::u32string asciiLower(std::u32string text) {
  for (char32_t& c : text) c = asciiLower(c);
  return text;
}

/// Compares as if both were folded with asciiLower: true when a sorts before b.
inline bool asciiLessIgnoringCase(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char x = asciiLower(a[i]), y = asciiLower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

/// Whether the two are equal once both are folded with asciiLower.
inline bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

/// The value of the eight bytes at `p` as decimal digits, or nothing when one of them is not a digit. Every call of
/// the bridge reads two ids, which the page draws at random, most of them ten digits: where the machine allows, the
/// eight are read as one word, in a few steps of which none can overflow.
inline std::optional<std::uint32_t> eightDigits(const char* p) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t highs = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u;
    // Each byte 0x30 to 0x3F, and none past 0x39 once six is added (which then carries into no other byte).
    if ((w & highs) != threes || ((w + 0x0606060606060606u) & highs) != threes) return std::nullopt;
    w -= threes;              // each byte its digit, the first one lowest
    w = w * 10 + (w >> 8);  // pairs of digits
    return static_cast<std::uint32_t>((((w & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
                                       (((w >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
                                      32);
  } else {
    std::uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if (p[i] < '0' || p[i] > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(p[i] - '0');
    }
    return value;
  }
}

/// A decimal unsigned 32-bit number made of digits only (and one leading "+" when `allowPlus`): no other sign, no
/// space, no overflow, not empty.
inline std::optional<std::uint32_t> parseDecimalU32(std::string_view text, bool allowPlus = false) noexcept {
  if (allowPlus && !text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = 0;
  if (text.size() >= 8) {  // the first eight at once, the rest digit by digit
    const auto first = eightDigits(text.data());
    if (!first) return std::nullopt;
    value = *first;
    i = 8;
  }
  for (const char c : text.substr(i)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace quarvel
