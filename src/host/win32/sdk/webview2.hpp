// The one way the Windows backend includes Microsoft's WebView2 SDK: its headers from the restored package, the
// interface identities that mingw-w64's __uuidof needs (generated at configure time from the SDK's own header),
// and the SDK's environment options class.
#pragma once

#include <windows.h>
#include <objbase.h>

// The SDK combines flag values in constant expressions, which needs the flag operators to be constexpr; mingw-w64
// defines them as plain inline functions.
#undef DEFINE_ENUM_FLAG_OPERATORS
#define DEFINE_ENUM_FLAG_OPERATORS(T)                                                                   \
  extern "C++" {                                                                                        \
  constexpr T operator|(T a, T b) noexcept { return T(static_cast<int>(a) | static_cast<int>(b)); }     \
  constexpr T operator&(T a, T b) noexcept { return T(static_cast<int>(a) & static_cast<int>(b)); }     \
  constexpr T operator^(T a, T b) noexcept { return T(static_cast<int>(a) ^ static_cast<int>(b)); }     \
  constexpr T operator~(T a) noexcept { return T(~static_cast<int>(a)); }                               \
  constexpr T& operator|=(T& a, T b) noexcept { return a = a | b; }                                     \
  constexpr T& operator&=(T& a, T b) noexcept { return a = a & b; }                                     \
  constexpr T& operator^=(T& a, T b) noexcept { return a = a ^ b; }                                     \
  }

#include <WebView2.h>

#include "webview2_uuids.hpp"

#include <WebView2EnvironmentOptions.h>
