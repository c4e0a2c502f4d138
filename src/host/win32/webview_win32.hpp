#pragma once
// The web view on Windows, up to the engine: the profile folder, the runtime check with its dialog, the language
// and the host window. This build carries no engine binding, so a found runtime still ends in a clear error.
#include <windows.h>

#include <memory>

#include "host/backend.hpp"

namespace quarvel {

inline constexpr std::string_view kNoWebEngineError =
    "this build of Quarvel has no web engine: the WebView2 binding is not part of it";

class Win32Webview {
 public:
  explicit Win32Webview(HWND host) : host_(host) {}
  ~Win32Webview();
  /// Keeps the host window on the parent's client area.
  void followWindow();

 private:
  HWND host_;
};

/// Computes, once per process, whether a web view runtime is installed.
void computeWebviewRuntimeAvailable();

/// Creates the web view inside `window`; fails with the creation step's error.
Result<std::unique_ptr<Win32Webview>> createWin32Webview(HWND window, const WebviewSetup& setup, const WindowSpec& spec);

}  // namespace quarvel
