#pragma once
// The Unicode facilities the core needs: character properties and regular expressions with Unicode semantics.
// On Linux they come from ICU; on Windows from the system's ICU (icu.dll) where it has one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarvel::unicode {

/// Whether the full Unicode library is at hand: always on Linux; on Windows when the system has icu.dll. Without
/// it, character properties cover the basic plane only, domains follow the system's own IDNA conversion, and no
/// regular expression can be compiled.
bool libraryAvailable();

bool isAlphabetic(char32_t c);
/// General category Nd, Nl or No.
bool isNumeric(char32_t c);
bool isIdStart(char32_t c);
bool isIdContinue(char32_t c);

/// A compiled regular expression in ICU's syntax. Safe to use from several threads at once.
class Regex {
 public:
  virtual ~Regex() = default;
  /// Compiles a UTF-8 expression; the error carries "invalid regular expression", or why none can be had.
  static Result<std::shared_ptr<const Regex>> compile(std::string_view pattern, bool ignoreCase);
  /// Searches `text` (UTF-8); nothing without a match, else each capture group (absent when it took no part).
  virtual std::optional<std::vector<std::optional<std::string>>> search(std::string_view text) const = 0;
};

}  // namespace quarvel::unicode
