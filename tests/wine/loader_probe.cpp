// Asks a WebView2 loader for the runtime's version and an environment, the same way for either loader, so a test
// can set up one system and compare what each loader found and what reached the runtime's entry point (the test
// runtime logs that): Microsoft's own loader library (the SDK's WebView2Loader.dll, used only by tests), or this
// program's loader (`own`, which like the program itself names no browser folder). Prints one "key value" line
// per result.
// usage: loader_probe.exe <WebView2Loader.dll | own> <browser folder, "" for an installed runtime> <user data folder>
#include "host/win32/com.hpp"
#include "host/win32/helpers.hpp"
#include "host/win32/webview2_loader.hpp"

#include <cstdio>
#include <cwchar>

using namespace quarvel;

namespace {

using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// This program's loader behind the two exported functions' signatures.
HRESULT STDAPICALLTYPE ownVersion(PCWSTR, LPWSTR* text) {
  const auto runtime = win32::findWebviewRuntime();
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::wstring version = runtime->versionText();
  const std::size_t bytes = (version.size() + 1) * sizeof(wchar_t);
  *text = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*text) std::memcpy(*text, version.c_str(), bytes);
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDAPICALLTYPE ownCreate(PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return win32::createWebviewEnvironment(userDataFolder, options, handler);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Version version = ownVersion;
  Create create = ownCreate;
  if (std::wcscmp(argv[1], L"own") == 0) {
    if (*argv[2]) return 2;
  } else {
    HMODULE loader = LoadLibraryW(argv[1]);
    if (!loader) {
      std::printf("loader missing %lu\n", GetLastError());
      return 1;
    }
    version = reinterpret_cast<Version>(reinterpret_cast<void*>(
        GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    create = reinterpret_cast<Create>(reinterpret_cast<void*>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!version || !create) return 1;
  }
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
