#pragma once
// HTTP header maps: names compared without regard to ASCII case, values as received, repeats kept.

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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
/// Eight bytes are judged at a step, as a word: every call of the bridge checks its key and its page's address.
/// Only a text with a byte outside 0x20 to 0x7E, a tab or a fault, is read byte by byte.
inline bool isHeaderText(std::string_view value) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  // A byte below 0x20 borrows into its high bit, as does one that has it; one of 0x7F or more carries into it or
  // has it. A borrow or carry spills into the next byte only from a byte that is itself found.
  const auto plain = [](std::uint64_t w) { return (((w - 0x20 * ones) | (w + ones) | w) & highs) == 0; };
  const std::size_t n = value.size();
  bool all = true;
  std::size_t i = 0;
  for (std::uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, value.data() + i, 8);
    all &= plain(w);
  }
  if (n >= 8 && i < n) {  // the last eight bytes, some read again
    std::uint64_t w;
    std::memcpy(&w, value.data() + n - 8, 8);
    all &= plain(w);
    i = n;
  }
  for (; i < n && all; ++i) all = static_cast<unsigned char>(value[i]) - 0x20u < 0x5Fu;
  if (all) return true;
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
/// Every byte is looked up, with no early end: a request's dozen names are checked on every call of the bridge.
inline bool isHttpToken(std::string_view text) noexcept {
  static constexpr std::array<std::uint8_t, 256> kTokenBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x21; c < 0x7F; ++c)
      table[static_cast<std::size_t>(c)] = std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) ==
                                           std::string_view::npos;
    return table;
  }();
  std::uint8_t all = !text.empty();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4)
    all &= kTokenBytes[bytes[i]] & kTokenBytes[bytes[i + 1]] & kTokenBytes[bytes[i + 2]] & kTokenBytes[bytes[i + 3]];
  for (; i < text.size(); ++i) all &= kTokenBytes[bytes[i]];
  return all != 0;
}

/// A header value an HTTP request can carry: one without a CR, an LF or a NUL. Read sixteen bytes at a time, since
/// a request's values are checked on every call of the bridge.
inline bool isHttpHeaderValue(std::string_view text) noexcept {
  const std::size_t n = text.size();
  const char* p = text.data();
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    const auto bad = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, nul));
    };
    // Whole blocks, and a last one that may overlap the one before it.
    __m128i any = bad(n - 16);
    for (std::size_t i = 0; i + 16 < n; i += 16) any = _mm_or_si128(any, bad(i));
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  if (n >= 8) {
    // Two words, the second overlapping the first where the value is shorter than sixteen bytes. A word holds one
    // of the three bytes where, made zero by a mask, a byte of it borrows into its high bit.
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const auto zero = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
    std::uint64_t bad = 0;
    for (std::size_t i = 0;; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + (i + 8 <= n ? i : n - 8), 8);
      bad |= zero(w ^ ('\r' * ones)) | zero(w ^ ('\n' * ones)) | zero(w);
      if (i + 8 >= n) break;
    }
    return bad == 0;
  }
  bool bad = false;
  for (std::size_t i = 0; i < n; ++i) bad |= (p[i] == '\r') | (p[i] == '\n') | (p[i] == '\0');
  return !bad;
}

}  // namespace quarvel
