#include "bridge/invoke_key.hpp"

#include <array>

#include "base/fatal.hpp"
#include "base/platform.hpp"
#include "bridge/z85.hpp"

namespace quarvel {

InvokeKey InvokeKey::generate() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::randomBytes(bytes)) fatalStop("the random source failed");
  return InvokeKey(valueOrFatal(z85Encode(bytes), "the invoke key could not be encoded"));
}

bool InvokeKey::matches(std::string_view presented) const noexcept {
  // The length is not secret (always 20); the bytes are compared without an early exit.
  if (presented.size() != text_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < text_.size(); ++i)
    diff |= static_cast<unsigned char>(text_[i] ^ presented[i]);
  return diff == 0;
}

}  // namespace quarvel
