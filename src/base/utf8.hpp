#pragma once
// UTF-8 to code points and back. Input that is not valid UTF-8 is read with U+FFFD in place of each bad sequence.

#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel {

std::u32string decodeUtf8(std::string_view text);
void appendUtf8(char32_t c, std::string& out);
std::string encodeUtf8(std::u32string_view text);

/// A file system path from its UTF-8 text, whatever the system's own narrow encoding is (Windows' is not UTF-8).
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace quarvel
