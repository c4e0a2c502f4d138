#pragma once
// COM in the Windows backend: every interface pointer is held by Microsoft::WRL::ComPtr, every callback that
// WebView2 or OLE makes into the program goes through a fatal barrier (nothing unwinds into the system's frames),
// and asynchronous completions are awaited on the calling thread with a message loop.
#include "host/win32/sdk/webview2.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "backend/backend.hpp"
#include "base/result.hpp"

namespace quarvel::win32 {

using Microsoft::WRL::ComPtr;

/// Runs `f` (returning HRESULT) behind the core's callback barrier: an exception is a fatal stop.
template <class F>
HRESULT comBarrier(F&& f, SourceLocation where = SourceLocation::current()) noexcept {
  HRESULT hr = E_UNEXPECTED;
  callbackBarrier([&] { hr = f(); }, where);
  return hr;
}

namespace detail {
template <class I, class F, class Signature = decltype(&I::Invoke)>
class Callback;
template <class I, class F, class C, class... A>
class Callback<I, F, HRESULT (C::*)(A...)>
    : public Microsoft::WRL::RuntimeClass<Microsoft::WRL::RuntimeClassFlags<Microsoft::WRL::ClassicCom>, I> {
 public:
  explicit Callback(F f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override {
    return comBarrier([&]() -> HRESULT { return f_(a...); });
  }

 private:
  F f_;
};
}  // namespace detail

/// A handler object for a WebView2 handler interface `I` whose Invoke calls `f` behind the fatal barrier.
template <class I, class F>
ComPtr<I> callback(F f) {
  ComPtr<detail::Callback<I, F>> made = Microsoft::WRL::Make<detail::Callback<I, F>>(std::move(f));
  ComPtr<I> out;
  if (made) out = made.Get();
  return out;
}

/// Text for a failed call: the step and its result code.
inline Error comError(std::string_view step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return Error{std::string(step) + " failed (" + code + ")"};
}

/// A text WebView2 handed over in task memory, as UTF-16; freed here.
inline std::wstring takeTaskString(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text) CoTaskMemFree(text);
  return out;
}

/// Runs the thread's message loop until `done()` holds. A WM_QUIT met while waiting, or a failing GetMessage,
/// fails the wait (the quit message is put back for the outer loop).
template <class Done>
Result<void> awaitCompletion(std::string_view step, Done done) {
  MSG msg;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return Error{std::string(step) + " was interrupted: the message loop was asked to quit"};
    }
    if (got == -1) return Error{std::string(step) + " was interrupted: reading the message queue failed"};
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return {};
}

}  // namespace quarvel::win32
