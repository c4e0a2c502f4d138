#pragma once
// ASCII case for protocol texts (header names, schemes, suffixes): other bytes, UTF-8 included, stay as they are.

#include <string>
#include <string_view>

namespace quarvel {

constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace quarvel
