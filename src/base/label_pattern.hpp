#pragma once
// Wildcard patterns for window and web view labels: "*" is any run of characters, "?" one character, and a
// bracketed class one character out of a set ("[abc]", ranges "[a-z]", negation "[!a-z]" or "[^a-z]"; "]" first
// in the class and "-" first or last are literal). A pattern matches the whole label, case-sensitively, character
// by character (Unicode scalar values).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quarvel {

class LabelPattern {
 public:
  /// Fails with "invalid label pattern `{}`: unclosed character class" on a "[" without its "]".
  static Result<LabelPattern> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& source() const noexcept { return source_; }

 private:
  struct Item {
    enum class Kind { Literal, AnyOne, AnyRun, Class };
    explicit Item(Kind k, char32_t c = 0) : kind(k), ch(c) {}
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  bool matchesItem(const Item& item, char32_t c) const;

  std::string source_;
  std::vector<Item> items_;
};

}  // namespace quarvel
