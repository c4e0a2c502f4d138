// The ICU values the Windows build hands to the system's icu.dll are the library's own.
#include "host/win32/icu_abi.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uregex.h>

namespace quarvel {
namespace {

using namespace icu_abi;
// ICU writes the status through a pointer, so a type of another size would let it write past the
// variable or leave part of it unset.
static_assert(sizeof(icu_abi::UErrorCode) == sizeof(::UErrorCode));
static_assert(kBufferOverflowError == U_BUFFER_OVERFLOW_ERROR && kZeroError == U_ZERO_ERROR);
static_assert(kPropertyAlphabetic == UCHAR_ALPHABETIC && kPropertyIdContinue == UCHAR_ID_CONTINUE &&
              kPropertyIdStart == UCHAR_ID_START);
static_assert(kCategoryDecimalDigitNumber == U_DECIMAL_DIGIT_NUMBER && kCategoryLetterNumber == U_LETTER_NUMBER &&
              kCategoryOtherNumber == U_OTHER_NUMBER);
static_assert(kRegexCaseInsensitive == UREGEX_CASE_INSENSITIVE);
static_assert(kIdnaCheckBidi == UIDNA_CHECK_BIDI && kIdnaCheckContextJ == UIDNA_CHECK_CONTEXTJ &&
              kIdnaNontransitionalToAscii == UIDNA_NONTRANSITIONAL_TO_ASCII &&
              kIdnaNontransitionalToUnicode == UIDNA_NONTRANSITIONAL_TO_UNICODE);
static_assert(kIdnaErrorEmptyLabel == UIDNA_ERROR_EMPTY_LABEL && kIdnaErrorLabelTooLong == UIDNA_ERROR_LABEL_TOO_LONG &&
              kIdnaErrorDomainNameTooLong == UIDNA_ERROR_DOMAIN_NAME_TOO_LONG &&
              kIdnaErrorLeadingHyphen == UIDNA_ERROR_LEADING_HYPHEN &&
              kIdnaErrorTrailingHyphen == UIDNA_ERROR_TRAILING_HYPHEN && kIdnaErrorHyphen34 == UIDNA_ERROR_HYPHEN_3_4);
// The library fills this record in place: equal size keeps its writes inside the object, and the
// equal offset puts the error bits where `errors` is read.
static_assert(sizeof(IdnaInfo) == sizeof(UIDNAInfo) && offsetof(IdnaInfo, errors) == offsetof(UIDNAInfo, errors));

// The record is filled by the library exactly as the Windows build reads it.
TEST(IcuAbi, IdnaInfoIsTheLibrarysRecord) {
  ::UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(kIdnaCheckBidi | kIdnaNontransitionalToAscii, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // ICU refuses an info record whose size field is not set, so with no initializer here the call
  // also relies on IdnaInfo's own defaults.
  IdnaInfo info;
  char out[64];
  // The length 4 covers "-a.b" without its terminator. A fault in a label goes into the record's
  // errors, not into the status, so the call succeeds although the label "-a" starts with a
  // hyphen.
  uidna_nameToASCII_UTF8(idna, "-a.b", 4, out, sizeof out, reinterpret_cast<UIDNAInfo*>(&info), &status);
  uidna_close(idna);
  EXPECT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(info.errors & kIdnaErrorLeadingHyphen, kIdnaErrorLeadingHyphen);
}

}  // namespace
}  // namespace quarvel
