#pragma once
// HTTP header maps: names compared without regard to ASCII case, values as received, repeats kept.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace quarvel {

struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return asciiLessIgnoringCase(a, b); }
  using is_transparent = void;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

/// A header value counts as text when every byte is printable ASCII (0x20 to 0x7E) or a tab.
inline bool isHeaderText(std::string_view value) noexcept {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

/// One header line as an engine holds it.
struct HeaderLine {
  std::string_view name, value;
};

/// An HTTP token, as a method or a header name is: not empty, and only the letters, digits and "!#$%&'*+-.^_`|~".
inline bool isHttpToken(std::string_view text) noexcept {
  // One bit for each byte that may stand in a token.
  static constexpr std::array<std::uint64_t, 4> kTokenBytes = [] {
    std::array<std::uint64_t, 4> bits{};
    for (int c = 0x21; c < 0x7F; ++c)
      if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos)
        bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    return bits;
  }();
  if (text.empty()) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (!((kTokenBytes[b >> 6] >> (b & 63)) & 1)) return false;
  }
  return true;
}

/// A header value an HTTP request can carry: one without a CR, an LF or a NUL. Every byte is looked at, with no
/// early end, so that the loop is a few vector compares.
inline bool isHttpHeaderValue(std::string_view text) noexcept {
  bool bad = false;
  for (char c : text) bad |= (c == '\r') | (c == '\n') | (c == '\0');
  return !bad;
}

}  // namespace quarvel
