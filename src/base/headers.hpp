#pragma once
// HTTP header maps: names compared without regard to ASCII case, values as received, repeats kept.

#include <map>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace quarvel {

struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return asciiLessIgnoringCase(a, b); }
  using is_transparent = void;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

/// A header value counts as text when every byte is printable ASCII (0x20 to 0x7E) or a tab.
inline bool isHeaderText(std::string_view value) noexcept {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace quarvel
