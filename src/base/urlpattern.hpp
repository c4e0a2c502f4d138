#pragma once
// URL patterns by the rules of the WHATWG URL Pattern Standard: construction from a pattern string or a
// dictionary of components, and matching of URLs against them.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/url.hpp"

namespace quarvel {

/// The eight components, in the standard's order.
enum class UrlComponent : std::uint8_t { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::array<std::string_view, 8> kUrlComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

/// A URLPatternInit dictionary: each component optional, plus an optional base URL.
struct UrlPatternInit {
  std::array<std::optional<std::string>, 8> components;
  std::optional<std::string> baseUrl;

  std::optional<std::string>& operator[](UrlComponent c) { return components[static_cast<std::size_t>(c)]; }
  const std::optional<std::string>& operator[](UrlComponent c) const {
    return components[static_cast<std::size_t>(c)];
  }
};

struct UrlPatternOptions {
  bool ignoreCase = false;
};

/// One component's match: the input it was matched against and its groups (absent for a group that took part in
/// no match), by name.
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::array<UrlPatternComponentResult, 8> components;
  const UrlPatternComponentResult& operator[](UrlComponent c) const { return components[static_cast<std::size_t>(c)]; }
};

class UrlPattern {
 public:
  /// From a constructor string, optionally with a base URL. Fails ("invalid URL pattern: ...") on any syntax,
  /// canonicalization or regular-expression error.
  static Result<UrlPattern> create(std::string_view pattern, std::optional<std::string_view> baseUrl = std::nullopt,
                                   UrlPatternOptions options = {});
  /// From a dictionary of components.
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

  /// The normalized pattern string of one component.
  const std::string& pattern(UrlComponent c) const;
  bool hasRegExpGroups() const;

  /// Matches a URL string (resolved against an optional base). Nothing when it does not match or does not parse;
  /// an error only when the input cannot be matched at all (a dictionary with a base URL string).
  Result<std::optional<UrlPatternResult>> exec(std::string_view input,
                                               std::optional<std::string_view> baseUrl = std::nullopt) const;
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInit& input,
                                               std::optional<std::string_view> baseUrl = std::nullopt) const;
  /// Matches a parsed URL.
  std::optional<UrlPatternResult> exec(const Url& url) const;
  bool test(const Url& url) const { return exec(url).has_value(); }

  struct Component;

 private:
  std::optional<UrlPatternResult> matchComponents(const std::array<std::string, 8>& values) const;
  std::shared_ptr<const std::array<Component, 8>> components_;
};

}  // namespace quarvel
