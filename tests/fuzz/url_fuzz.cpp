// Fuzzes the URL parser: no input may crash it, and a serialization must parse to itself, with the same components.
#include <cstdint>
#include <string_view>

#include "base/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarvel::Url;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = Url::parse(input);
  if (!url) return 0;
  const auto again = Url::parse(url->href());
  if (!again || again->href() != url->href() || again->pathname() != url->pathname() ||
      again->search() != url->search() || again->hash() != url->hash() || again->hostAndPort() != url->hostAndPort() ||
      again->port() != url->port() || again->hostKind() != url->hostKind() || again->username() != url->username())
    __builtin_trap();
  return 0;
}
