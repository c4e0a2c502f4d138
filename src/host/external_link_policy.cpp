#include "host/external_link_policy.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"

namespace quarvel {

namespace {

// What the engine loads in a view: the web's schemes, local files and resources, the documents made in a page, its
// own viewer for PDF, and the shell's own two. A javascript: address runs in the page and is never a link out.
constexpr std::array<std::string_view, 13> kShownSchemes{
    "http", "https", "file", "data", "blob", "about", "javascript", "resource", "ws", "wss",
    "webkit-pdfjs-viewer", "shell", "ipc"};

bool schemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> externalScheme(std::string_view address) {
  // The scheme as the URL standard reads it: a letter, then letters, digits, "+", "-" and ".", up to ":".
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!schemeChar(address[i], i == 0)) return std::nullopt;
  std::string scheme = asciiLower(address.substr(0, colon));
  if (std::find(kShownSchemes.begin(), kShownSchemes.end(), scheme) != kShownSchemes.end()) return std::nullopt;
  return scheme;
}

}  // namespace quarvel
