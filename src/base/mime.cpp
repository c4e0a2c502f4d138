/*
 * Reads a MIME type into lowercase type, subtype and parameters, and writes one back as text.
 * Parsing works on code points with a single position that the collect helper advances up to a
 * delimiter, leaving the delimiter for the caller to step over. A bad type or subtype fails the
 * whole parse, whereas a bad parameter is dropped and reading goes on at the next semicolon.
 */
#include "base/mime.hpp"

#include "base/ascii.hpp"

#include "base/utf8.hpp"

namespace quarvel {
namespace {

bool isWhitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isTokenChar(char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.': case '^':
    case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}
// The upper bound applies to code points, not UTF-8 bytes: U+00E9 passes, while U+20AC makes parse
// drop the parameter.
bool isQuotedStringTokenChar(char32_t c) { return c == '\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF); }

bool allOf(const std::u32string& s, bool (*pred)(char32_t)) {
  for (char32_t c : s)
    if (!pred(c)) return false;
  return true;
}

std::u32string decode(std::string_view utf8) { return decodeUtf8(utf8); }
std::string encode(const std::u32string& s) { return encodeUtf8(s); }

std::u32string lower(std::u32string s) { return asciiLower(std::move(s)); }

}  // namespace

std::optional<MimeType> MimeType::parse(std::string_view text) {
  std::u32string in = decode(text);
  std::size_t b = 0, e = in.size();
  while (b < e && isWhitespace(in[b])) ++b;
  while (e > b && isWhitespace(in[e - 1])) --e;
  in = in.substr(b, e - b);
  std::size_t p = 0;
  auto collect = [&](auto stop) {
    const std::size_t start = p;
    while (p < in.size() && !stop(in[p])) ++p;
    return in.substr(start, p - start);
  };
  const std::u32string type = collect([](char32_t c) { return c == '/'; });
  // Reaching the end here means there was no slash, so "text" alone fails.
  if (type.empty() || !allOf(type, isTokenChar) || p >= in.size()) return std::nullopt;
  ++p;
  std::u32string subtype = collect([](char32_t c) { return c == ';'; });
  while (!subtype.empty() && isWhitespace(subtype.back())) subtype.pop_back();
  if (subtype.empty() || !allOf(subtype, isTokenChar)) return std::nullopt;
  MimeType m{encode(lower(type)), encode(lower(subtype)), {}};
  while (p < in.size()) {
    ++p;  // ";"
    while (p < in.size() && isWhitespace(in[p])) ++p;
    const std::u32string name = lower(collect([](char32_t c) { return c == ';' || c == '='; }));
    if (p < in.size()) {
      // A name without "=" is dropped; the position stays on the semicolon, which the top of the
      // loop steps over.
      if (in[p] == ';') continue;
      ++p;  // "="
    }
    if (p >= in.size()) break;
    std::u32string value;
    if (in[p] == '"') {
      ++p;
      while (true) {
        value += collect([](char32_t c) { return c == '"' || c == '\\'; });
        if (p >= in.size()) break;
        const char32_t quoteOrBackslash = in[p++];
        if (quoteOrBackslash == '\\') {
          // A backslash as the very last character has nothing to escape and is kept as itself.
          if (p >= in.size()) {
            value.push_back('\\');
            break;
          }
          value.push_back(in[p++]);
        } else {
          break;
        }
      }
      // Whatever stands between the closing quote and the next semicolon is discarded.
      collect([](char32_t c) { return c == ';'; });
    } else {
      value = collect([](char32_t c) { return c == ';'; });
      while (!value.empty() && isWhitespace(value.back())) value.pop_back();
      // Only an unquoted empty value is dropped here; a quoted one, as in x="", stays as an empty
      // parameter.
      if (value.empty()) continue;
    }
    if (name.empty() || !allOf(name, isTokenChar) || !allOf(value, isQuotedStringTokenChar)) continue;
    const std::string n = encode(name);
    bool seen = false;
    for (const auto& [existing, _] : m.parameters) seen = seen || existing == n;
    // The first of several parameters with one name wins: "a/b;x=1;X=2" keeps x as 1.
    if (!seen) m.parameters.emplace_back(n, encode(value));
  }
  return m;
}

std::string MimeType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out += ";" + name + "=";
    const std::u32string v = decode(value);
    // An empty value has to go out as "", because parse would drop the parameter if nothing
    // followed the "=".
    if (!v.empty() && allOf(v, isTokenChar)) {
      out += value;
      continue;
    }
    out.push_back('"');
    // Escaping byte by byte is enough, since no byte of a multi-byte UTF-8 sequence equals a quote
    // or a backslash.
    for (char c : value) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

}  // namespace quarvel
