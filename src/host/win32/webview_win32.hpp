#pragma once
// The web view on Windows: one WebView2 controller in a host child window of its window, with the shell's
// profile folder, environment options, settings, schemes, bridge scripts and posted-message handler.
#include <windows.h>

#include <functional>
#include <memory>

#include "backend/backend.hpp"

namespace quarvel {

class Win32Webview;

/// Computes, once per process, whether a web view runtime is installed.
void computeWebviewRuntimeAvailable();

/// Creates the web view inside `window` (labelled `windowLabel`) and starts loading the first page; fails with the
/// creation step's error. `darkTheme` is the window's current theme; drags over the web view are reported to
/// `windowEvent`.
Result<std::shared_ptr<Win32Webview>> createWin32Webview(HWND window, std::string windowLabel, WebviewSetup setup,
                                                         const WindowSpec& spec, bool darkTheme,
                                                         std::shared_ptr<MainThread> mainThread,
                                                         std::function<void(WindowEvent)> windowEvent);

std::shared_ptr<const WebviewContext> asContext(const std::shared_ptr<Win32Webview>& webview);

}  // namespace quarvel
