// Brotli decoding where the target has no Brotli library (Windows): the project's own decoder.
#include "base/brotli.hpp"

namespace quarvel {

std::optional<std::string> brotliDecode(std::span<const std::uint8_t> stream, std::size_t initialCapacity) {
  return brotliDecodeStandalone(stream, initialCapacity);
}

}  // namespace quarvel
