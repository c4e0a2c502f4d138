// The Unicode facilities on Windows: the system's ICU (icu.dll, Windows 10 version 1903 and later), loaded at run
// time. Where it is missing, character properties come from GetStringTypeW, domains go through IdnToAscii, and
// regular expressions cannot be compiled (the error says so).
#include <windows.h>

#include "base/unicode.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "host/win32/icu_abi.hpp"
#include "host/win32/helpers.hpp"

namespace quarvel {
namespace {

using namespace icu_abi;
// ICU's own objects, declared without a body because they are handled through pointers alone.
struct URegularExpression;
struct UIDNA;

// The table of ICU functions, found by name at run time. It is all or nothing: one missing
// function leaves complete false, and callers must check that before using a pointer. The library
// is not unloaded, so the pointers stay valid for the life of the process.
struct Icu {
  std::int8_t (*hasBinaryProperty)(UChar32, int) = nullptr;
  std::int8_t (*charType)(UChar32) = nullptr;
  URegularExpression* (*regexOpen)(const UChar*, std::int32_t, std::uint32_t, void*, UErrorCode*) = nullptr;
  URegularExpression* (*regexClone)(const URegularExpression*, UErrorCode*) = nullptr;
  void (*regexClose)(URegularExpression*) = nullptr;
  void (*regexSetText)(URegularExpression*, const UChar*, std::int32_t, UErrorCode*) = nullptr;
  std::int8_t (*regexFind)(URegularExpression*, std::int32_t, UErrorCode*) = nullptr;
  std::int32_t (*regexGroupCount)(URegularExpression*, UErrorCode*) = nullptr;
  std::int32_t (*regexStart)(URegularExpression*, std::int32_t, UErrorCode*) = nullptr;
  std::int32_t (*regexEnd)(URegularExpression*, std::int32_t, UErrorCode*) = nullptr;
  UIDNA* (*idnaOpen)(std::uint32_t, UErrorCode*) = nullptr;
  std::int32_t (*idnaNameToAscii)(const UIDNA*, const char*, std::int32_t, char*, std::int32_t, IdnaInfo*,
                                  UErrorCode*) = nullptr;
  bool complete = false;

  template <class F>
  void bind(HMODULE m, F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    complete = complete && f;
  }

  Icu() {
    HMODULE m = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return;
    // Set before the binds because each bind can only clear it; a later success does not undo an
    // earlier miss.
    complete = true;
    bind(m, hasBinaryProperty, "u_hasBinaryProperty");
    bind(m, charType, "u_charType");
    bind(m, regexOpen, "uregex_open");
    bind(m, regexClone, "uregex_clone");
    bind(m, regexClose, "uregex_close");
    bind(m, regexSetText, "uregex_setText");
    bind(m, regexFind, "uregex_find");
    bind(m, regexGroupCount, "uregex_groupCount");
    bind(m, regexStart, "uregex_start");
    bind(m, regexEnd, "uregex_end");
    bind(m, idnaOpen, "uidna_openUTS46");
    bind(m, idnaNameToAscii, "uidna_nameToASCII_UTF8");
  }
};

// Loads the library on first use. The language makes that initialisation happen once even when
// several threads arrive together, and the table is constant afterwards.
const Icu& icu() {
  static const Icu loaded;
  return loaded;
}

// ICU's UChar is the system's 16-bit wchar_t.
const UChar* units(const std::wstring& text) { return reinterpret_cast<const UChar*>(text.data()); }

// The system's character type bits for one code point. 0 means no known property and also covers a
// failed call, so U+1F600 is neither a letter nor a digit here.
WORD typeFlags(char32_t c) {
  if (c >= 0x10000) return 0;  // the fallback knows only the basic plane
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD flags = 0;
  return GetStringTypeW(CT_CTYPE1, &unit, 1, &flags) ? flags : 0;
}

// Owns a compiled expression and closes it at the end. Objects are made by Regex::compile once the
// ICU table is known to be complete, so the function pointers are used here without a check.
class IcuRegex final : public unicode::Regex {
 public:
  explicit IcuRegex(URegularExpression* compiled) : compiled_(compiled) {}
  ~IcuRegex() override { icu().regexClose(compiled_); }

  // Finds the first match and returns its capture groups from 1 on, without the whole match. For
  // (a)|(b) on the text b the result has two entries, the first empty and the second b. An
  // expression without groups yields an empty list on a match, while no match and an ICU failure
  // both yield nullopt.
  std::optional<std::vector<std::optional<std::string>>> search(std::string_view text) const override {
    const Icu& lib = icu();
    UErrorCode status = kZeroError;
    // A clone per search: a compiled expression holds its matcher state.
    URegularExpression* re = lib.regexClone(compiled_, &status);
    if (status > 0 || !re) return std::nullopt;
    // ICU keeps a pointer to this text instead of copying it, so the string must stay alive and
    // unchanged until the clone is closed. Match offsets count UTF-16 units, which is why groups
    // are cut from this string and not from the UTF-8 one.
    const std::wstring input = win32::widen(text);
    lib.regexSetText(re, units(input), static_cast<std::int32_t>(input.size()), &status);
    std::optional<std::vector<std::optional<std::string>>> result;
    if (status <= 0 && lib.regexFind(re, 0, &status) && status <= 0) {
      result.emplace();
      const std::int32_t groups = lib.regexGroupCount(re, &status);
      for (std::int32_t g = 1; g <= groups && status <= 0; ++g) {
        const std::int32_t start = lib.regexStart(re, g, &status), end = lib.regexEnd(re, g, &status);
        // A group that took no part in the match has start -1. It still gets an entry, so that
        // group g stays at index g - 1.
        if (start < 0 || end < start) {
          result->emplace_back();
          continue;
        }
        result->emplace_back(win32::narrow(std::wstring_view(input).substr(static_cast<std::size_t>(start),
                                                                            static_cast<std::size_t>(end - start))));
      }
      // A failure part way through the groups discards the whole result instead of returning a
      // shortened list.
      if (status > 0) result.reset();
    }
    lib.regexClose(re);
    return result;
  }

 private:
  URegularExpression* compiled_;
};

}  // namespace

namespace unicode {

bool libraryAvailable() { return icu().complete; }

bool isAlphabetic(char32_t c) {
  if (icu().complete) return icu().hasBinaryProperty(static_cast<UChar32>(c), kPropertyAlphabetic);
  return (typeFlags(c) & C1_ALPHA) != 0;
}

// With ICU this covers decimal digits, letter numbers and other numbers, so the Roman numeral
// U+2167 counts. The fallback knows decimal digits only.
bool isNumeric(char32_t c) {
  if (icu().complete) {
    const int type = icu().charType(static_cast<UChar32>(c));
    return type == kCategoryDecimalDigitNumber || type == kCategoryLetterNumber || type == kCategoryOtherNumber;
  }
  return (typeFlags(c) & C1_DIGIT) != 0;
}

bool isIdStart(char32_t c) {
  if (icu().complete) return icu().hasBinaryProperty(static_cast<UChar32>(c), kPropertyIdStart);
  return (typeFlags(c) & C1_ALPHA) != 0;
}

bool isIdContinue(char32_t c) {
  if (icu().complete) return icu().hasBinaryProperty(static_cast<UChar32>(c), kPropertyIdContinue);
  // The underscore is named because it is an identifier character to ICU but carries neither the
  // letter nor the digit bit.
  return c == '_' || (typeFlags(c) & (C1_ALPHA | C1_DIGIT)) != 0;
}

Result<std::shared_ptr<const Regex>> Regex::compile(std::string_view pattern, bool ignoreCase) {
  if (!icu().complete) return Error{"regular expressions need the system's Unicode library (icu.dll)"};
  const std::wstring text = win32::widen(pattern);
  UErrorCode status = kZeroError;
  URegularExpression* re = icu().regexOpen(units(text), static_cast<std::int32_t>(text.size()),
                                           ignoreCase ? kRegexCaseInsensitive : 0, nullptr, &status);
  // Only positive codes are failures; ICU's warnings are negative and let the expression through.
  if (status > 0 || !re) {
    if (re) icu().regexClose(re);
    return Error{"invalid regular expression"};
  }
  return std::shared_ptr<const Regex>(std::make_shared<IcuRegex>(re));
}

}  // namespace unicode

// Converts a domain to its ASCII form, through ICU when the table is complete and through
// IdnToAscii otherwise. An empty result counts as a failure on both paths.
Result<std::string> domainToAscii(std::string_view domain) {
  const Error failure{"invalid domain"};
  const Icu& lib = icu();
  if (lib.complete) {
    // The same processing as on Linux: CheckBidi, CheckJoiners, nontransitional, no STD3 rules, and the errors of
    // CheckHyphens and VerifyDnsLength masked.
    static UIDNA* const idna = [&lib] {
      UErrorCode status = kZeroError;
      UIDNA* p = lib.idnaOpen(kIdnaCheckBidi | kIdnaCheckContextJ | kIdnaNontransitionalToAscii |
                                  kIdnaNontransitionalToUnicode,
                              &status);
      return status > 0 ? nullptr : p;
    }();
    if (!idna) return failure;
    constexpr std::uint32_t kIgnored = kIdnaErrorEmptyLabel | kIdnaErrorLabelTooLong | kIdnaErrorDomainNameTooLong |
                                       kIdnaErrorLeadingHyphen | kIdnaErrorTrailingHyphen | kIdnaErrorHyphen34;
    // A first guess that fits usual names: 11 bytes of input get 86 bytes of output. If it is too
    // small, ICU returns the length it needs and the second attempt uses that plus one for the
    // terminating null.
    std::string out(domain.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = kZeroError;
      IdnaInfo info;
      const std::int32_t n = lib.idnaNameToAscii(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                 out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
      // This must come before the general test, because the overflow code is itself positive and
      // would otherwise end in failure without a retry.
      if (status == kBufferOverflowError) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      // The processing errors are reported apart from the status, so both are tested. The ignored
      // bits add up to 0x3F: an overlong label (2) passes, while a bit such as 0x40 refuses the
      // domain.
      if (status > 0 || (info.errors & ~kIgnored) != 0 || n <= 0) return failure;
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    return failure;
  }
  // Without ICU: the system's IDNA conversion. It maps the four characters whose processing changed between the
  // IDNA versions (sharp s, final sigma, the two joiners) the old way, which names another host: those are refused.
  for (char32_t c : decodeUtf8(domain))
    if (c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D) return failure;
  const std::wstring wide = win32::widen(domain);
  // The first call measures and the second fills. The input length is passed explicitly and has no
  // null in it, so n counts none and the string needs no trimming.
  const int n = IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return failure;
  std::wstring ascii(static_cast<std::size_t>(n), L'\0');
  if (IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), ascii.data(), n) != n) return failure;
  return win32::narrow(ascii);
}

}  // namespace quarvel
