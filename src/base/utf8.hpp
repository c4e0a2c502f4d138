#pragma once
// UTF-8 to code points and back. Input that is not valid UTF-8 is read with U+FFFD in place of each bad sequence.

#include <string>
#include <string_view>

namespace quarvel {

std::u32string decodeUtf8(std::string_view text);
void appendUtf8(char32_t c, std::string& out);
std::string encodeUtf8(std::u32string_view text);

}  // namespace quarvel
