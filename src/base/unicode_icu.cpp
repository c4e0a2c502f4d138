// The Unicode facilities through the ICU libraries.
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/unicode.hpp"

namespace quarvel::unicode {

bool libraryAvailable() { return true; }

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Letter-like and other numbers count as well as decimal digits: U+2167 (a Roman numeral) and
// U+00BD (one half) are both numeric here.
bool isNumeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool isIdStart(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START); }
bool isIdContinue(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE); }

namespace {

// Holds one compiled pattern that is not changed after construction. Each search makes its own
// matcher, which is what lets several threads share an instance.
class IcuRegex final : public Regex {
 public:
  explicit IcuRegex(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

  std::optional<std::vector<std::optional<std::string>>> search(std::string_view text) const override {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it has to be a named local that
    // lives as long as the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
    // Finding can itself set an error in status, hence the second test; an error is reported like
    // no match.
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::optional<std::string>> groups;
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
      // A start of -1 marks a group that took no part: "(a)|(b)" on "b" gives an absent entry,
      // then "b". Group 0, the whole match, is not returned.
      if (m->start(g, status) < 0) {
        groups.emplace_back();
        continue;
      }
      std::string value;
      m->group(g, status).toUTF8String(value);
      groups.emplace_back(std::move(value));
    }
    return groups;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace

Result<std::shared_ptr<const Regex>> Regex::compile(std::string_view pattern, bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, pe, status));
  if (U_FAILURE(status) || !compiled) return Error{"invalid regular expression"};
  return std::shared_ptr<const Regex>(std::make_shared<IcuRegex>(std::move(compiled)));
}

}  // namespace quarvel::unicode
