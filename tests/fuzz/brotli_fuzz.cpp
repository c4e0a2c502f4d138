// The project's own Brotli decoder against the library on arbitrary bytes: the same answer, or both refuse.
#include <cstdlib>

#include "base/brotli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stream(data, size);
  const auto library = quarvel::brotliDecode(stream, 64), own = quarvel::brotliDecodeStandalone(stream, 64);
  if (library.has_value() != own.has_value() || (library && *library != *own)) std::abort();
  return 0;
}
