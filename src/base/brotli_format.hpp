#pragma once
// The data a Brotli stream may refer to: the static dictionary, its word transforms and the literal context
// tables. Generated at build time (tools/pack.cpp) for the project's own decoder.

#include <cstdint>
#include <span>
#include <string_view>

namespace quarvel::brotli_format {

struct WordTransform {
  enum class Kind : std::uint8_t { Identity, OmitFirst, OmitLast, UppercaseFirst, UppercaseAll };
  std::string_view prefix;
  Kind kind;
  std::uint8_t count;  // bytes omitted for OmitFirst and OmitLast
  std::string_view suffix;
};

/// The 122,784 bytes of the static dictionary: the words of length 4, then 5, ... up to 24.
std::span<const std::uint8_t> dictionary();
/// The 121 transforms in identifier order.
std::span<const WordTransform> transforms();
/// Four context modes (LSB6, MSB6, UTF8, signed) of 512 entries each: 256 for the last byte, then 256 for the one
/// before it; a literal's context is the two entries or'ed.
std::span<const std::uint8_t, 2048> contextLookup();

}  // namespace quarvel::brotli_format
