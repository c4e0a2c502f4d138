#pragma once
// The values of the ICU C interface that the Windows build uses through the system's icu.dll, which comes without
// headers. Checked against the ICU headers by a test on Linux.

#include <cstdint>

namespace quarvel::icu_abi {

using UChar = char16_t;
using UChar32 = std::int32_t;
using UErrorCode = int;  // > 0 is a failure
inline constexpr UErrorCode kZeroError = 0;
inline constexpr UErrorCode kBufferOverflowError = 15;

inline constexpr int kPropertyAlphabetic = 0;
inline constexpr int kPropertyIdContinue = 15;
inline constexpr int kPropertyIdStart = 16;
inline constexpr int kCategoryDecimalDigitNumber = 9;
inline constexpr int kCategoryLetterNumber = 10;
inline constexpr int kCategoryOtherNumber = 11;

inline constexpr std::uint32_t kRegexCaseInsensitive = 2;

inline constexpr std::uint32_t kIdnaCheckBidi = 4;
inline constexpr std::uint32_t kIdnaCheckContextJ = 8;
inline constexpr std::uint32_t kIdnaNontransitionalToAscii = 0x10;
inline constexpr std::uint32_t kIdnaNontransitionalToUnicode = 0x20;
inline constexpr std::uint32_t kIdnaErrorEmptyLabel = 1;
inline constexpr std::uint32_t kIdnaErrorLabelTooLong = 2;
inline constexpr std::uint32_t kIdnaErrorDomainNameTooLong = 4;
inline constexpr std::uint32_t kIdnaErrorLeadingHyphen = 8;
inline constexpr std::uint32_t kIdnaErrorTrailingHyphen = 0x10;
inline constexpr std::uint32_t kIdnaErrorHyphen34 = 0x20;

/// The processing details of one IDNA call.
struct IdnaInfo {
  std::int16_t size = sizeof(IdnaInfo);
  std::int8_t isTransitionalDifferent = 0;
  std::int8_t reservedB3 = 0;
  std::uint32_t errors = 0;
  std::int32_t reservedI2 = 0;
  std::int32_t reservedI3 = 0;
};

}  // namespace quarvel::icu_abi
