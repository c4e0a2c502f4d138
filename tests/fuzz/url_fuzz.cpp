// Fuzzes the URL parser, holding the one-pass route against the state machine: both must agree on every input,
// in the result and in every component, and a serialization must parse to itself.
#include <cstdint>
#include <string_view>

#include "base/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarvel::Url;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto fast = Url::parse(input);
  const auto slow = Url::parseByStateMachine(input);
  if (fast.ok() != slow.ok()) __builtin_trap();
  if (!fast) return 0;
  if (fast->href() != slow->href() || fast->pathname() != slow->pathname() || fast->search() != slow->search() ||
      fast->hash() != slow->hash() || fast->hostAndPort() != slow->hostAndPort() || fast->port() != slow->port() ||
      fast->hostKind() != slow->hostKind() || fast->username() != slow->username())
    __builtin_trap();
  const auto again = Url::parse(fast->href());
  if (!again || again->href() != fast->href()) __builtin_trap();
  return 0;
}
