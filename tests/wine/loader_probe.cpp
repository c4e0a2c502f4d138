// Lets Microsoft's own loader library (the SDK's WebView2Loader.dll, used only by this test) find the runtime
// in a folder and create an environment from it, so the test runtime is shown to be entered the way a real
// runtime is. Prints one "key value" line per result.
// usage: loader_probe.exe <WebView2Loader.dll> <runtime folder> <user data folder>
#include "host/win32/com.hpp"
#include "host/win32/helpers.hpp"

#include <cstdio>

using namespace quarvel;

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE loader = LoadLibraryW(argv[1]);
  if (!loader) {
    std::printf("loader missing %lu\n", GetLastError());
    return 1;
  }
  using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!version || !create) return 1;
  LPWSTR text = nullptr;
  HRESULT hr = version(argv[2], &text);
  std::printf("version 0x%08lX %s\n", static_cast<unsigned long>(hr), win32::narrow(win32::takeTaskString(text)).c_str());

  auto options = Microsoft::WRL::Make<CoreWebView2EnvironmentOptions>();
  options->put_Language(L"en-GB");
  bool done = false;
  HRESULT result = E_FAIL;
  win32::ComPtr<ICoreWebView2Environment> environment;
  auto handler = win32::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT error, ICoreWebView2Environment* created) {
        done = true;
        result = error;
        environment = created;
        return S_OK;
      });
  hr = create(argv[2], argv[3], options.Get(), handler.Get());
  std::printf("create 0x%08lX\n", static_cast<unsigned long>(hr));
  if (SUCCEEDED(hr)) (void)win32::awaitCompletion("creating the environment", [&] { return done; });
  std::printf("created 0x%08lX %s\n", static_cast<unsigned long>(result), environment ? "environment" : "none");
  win32::ComPtr<ICoreWebView2Environment10> ten;
  std::printf("environment10 %d\n", environment && SUCCEEDED(environment.As(&ten)) ? 1 : 0);
  return SUCCEEDED(result) && environment ? 0 : 1;
}
