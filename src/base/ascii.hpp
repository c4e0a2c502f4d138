#pragma once
// ASCII case for protocol texts (header names, schemes, suffixes, media types): other bytes, UTF-8 included, and
// other code points stay as they are, whatever the user's locale. Also the strict decimal reading that header values
// and ids need.

#include <charconv>
#include <cstdint>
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

/// A decimal unsigned 32-bit number made of digits only (and one leading "+" when `allowPlus`): no other sign, no
/// space, no overflow, not empty.
inline std::optional<std::uint32_t> parseDecimalU32(std::string_view text, bool allowPlus = false) noexcept {
  if (allowPlus && !text.empty() && text[0] == '+') text.remove_prefix(1);
  // Read digit by digit: ids are a few digits, and every call of the bridge reads two of them.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace quarvel
