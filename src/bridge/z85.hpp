#pragma once
// Z85, the Base-85 text encoding of ZeroMQ RFC 32.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarvel {

/// Encodes bytes whose count is a multiple of 4: each big-endian 32-bit group becomes 5 characters.
Result<std::string> z85Encode(std::span<const std::uint8_t> bytes);
/// Decodes text whose length is a multiple of 5. Fails on a bad length, a character outside the alphabet, or a
/// group above 0xFFFFFFFF.
Result<std::vector<std::uint8_t>> z85Decode(std::string_view text);

}  // namespace quarvel
