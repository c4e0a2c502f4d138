/*
 * Converts between UTF-8 bytes and code points. Decoding first passes the text through
 * toValidUtf8, so its loop can trust lead bytes and sequence lengths; encodeUtf8 builds its output
 * through appendUtf8.
 */
#include "base/utf8.hpp"

#include "base/url.hpp"

namespace quarvel {

std::u32string decodeUtf8(std::string_view text) {
  const std::string valid = toValidUtf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six low bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    // There is no bounds check on i + k, so this depends on the repair above.
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  // A lower bound, since a code point takes one to four bytes.
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(c, out);
  return out;
}

}  // namespace quarvel
