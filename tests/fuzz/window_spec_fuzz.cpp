// Fuzzes reading window definitions from JSON text: any input gives a definition or an error, never a crash.
#include <cstdint>
#include <string_view>

#include "app/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto spec = quarvel::readWindowSpecText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!spec && spec.error().message.empty()) __builtin_trap();
  return 0;
}
