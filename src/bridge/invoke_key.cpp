#include "bridge/invoke_key.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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
  // The length is not secret (always 20); the bytes are compared without an early exit, eight at a step and the
  // rest one by one: every call of the bridge presents its key.
  const std::size_t n = text_.size();
  if (presented.size() != n) return false;
  std::uint64_t diff = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, text_.data() + i, 8);
    std::memcpy(&b, presented.data() + i, 8);
    diff |= a ^ b;
  }
  for (; i < n; ++i) diff |= static_cast<unsigned char>(text_[i] ^ presented[i]);
  return diff == 0;
}

}  // namespace quarvel
