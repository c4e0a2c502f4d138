#pragma once
// Small helpers of the Windows backend: UTF-8 and the system's UTF-16 texts, optional system functions, window
// classes.
#include <windows.h>

#include <string>
#include <string_view>

namespace quarvel::win32 {

inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

/// A function of a system library that older systems (or Wine) may lack; null when absent.
template <class F>
F systemFunction(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

/// Registers a window class of this module, with no icon, cursor or brush of its own. A class of the name that is
/// already registered is kept, or with `replaceOther` replaced when it has another procedure.
inline bool registerWindowClass(const wchar_t* name, WNDPROC procedure, UINT style, bool replaceOther) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, name, &existing)) {
    if (existing.lpfnWndProc == procedure || !replaceOther) return true;
    UnregisterClassW(name, instance);
  }
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = style;
  c.lpfnWndProc = procedure;
  c.hInstance = instance;
  c.lpszClassName = name;
  return RegisterClassExW(&c) != 0;
}

}  // namespace quarvel::win32
