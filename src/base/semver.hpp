#pragma once
// Semantic versions: MAJOR.MINOR.PATCH with an optional "-" pre-release and an optional "+" build part.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarvel {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string preRelease;  // without the "-"; empty when absent
  std::string build;       // without the "+"; empty when absent

  /// Parses a version; the failure text is "invalid semantic version: " and the input.
  static Result<SemVer> parse(std::string_view text);
  std::string toString() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace quarvel
