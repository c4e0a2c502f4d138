/*
 * Converts between bytes and base-85 text in fixed groups of 4 bytes to 5 characters, both
 * directions sharing one alphabet; a length that doesn't divide evenly is an error, never padded,
 * and empty input gives empty output.
 */
#include "bridge/z85.hpp"

#include <array>

namespace quarvel {
namespace {

// A character's position is its digit value, so reordering changes both directions.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 256> makeDecodeTable() {
  std::array<int, 256> t{};
  // Zero is a valid digit, so -1 marks characters outside the alphabet.
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr std::array<int, 256> kDecode = makeDecodeTable();

}  // namespace

Result<std::string> z85Encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return Error{"z85: input length is not a multiple of 4"};
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come out lowest digit first, so the group fills from its end: bytes 0, 0, 0, 86
    // give "00011".
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::vector<std::uint8_t>> z85Decode(std::string_view text) {
  if (text.size() % 5 != 0) return Error{"z85: input length is not a multiple of 5"};
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits reach 4437053124 ("#####"), which 32 bits would wrap, hiding the overflow from
    // the range check below.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const int digit = kDecode[static_cast<unsigned char>(text[i + k])];
      if (digit < 0) return Error{"z85: character outside the alphabet"};
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return Error{"z85: group value above 0xFFFFFFFF"};
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace quarvel
