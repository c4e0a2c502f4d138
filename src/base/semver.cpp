/*
 * Parses a semantic version into three numbers and two optional texts, and joins them again.
 * Parsing cuts from the right: build metadata first, then the pre-release, and what is left must
 * be three numbers. Each piece is checked as it is cut off, and any fault gives the same error,
 * which quotes the whole input.
 */
#include "base/semver.hpp"

#include <charconv>

namespace quarvel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero unless it is "0", fits 64 bits.
bool parseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  // Digits alone do not guarantee a fit: 18446744073709551616 is one past the 64-bit range, and
  // from_chars reports that through ec.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release a numeric identifier has no leading zero.
bool validIdentifiers(std::string_view s, bool preRelease) {
  while (true) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // This also catches leading, doubled and trailing dots, since "a." leaves an empty rest for
    // the next round.
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!isIdentifierChar(c)) return false;
      numeric = numeric && isDigit(c);
    }
    if (preRelease && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  const Error failure{"invalid semantic version: " + std::string(text)};
  std::string_view rest = text;
  SemVer v;
  // The plus sign has to be found before the dash because build metadata may contain dashes: in
  // "1.2.3+a-b" a search for the dash first would take "b" as a pre-release.
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (!validIdentifiers(v.build, false)) return failure;
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.preRelease = rest.substr(dash + 1);
    if (!validIdentifiers(v.preRelease, true)) return failure;
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return failure;
  const auto dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return failure;
  if (!parseNumber(rest.substr(0, dot1), v.major) || !parseNumber(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parseNumber(rest.substr(dot2 + 1), v.patch))
    return failure;
  return v;
}

std::string SemVer::toString() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!preRelease.empty()) out += "-" + preRelease;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace quarvel
