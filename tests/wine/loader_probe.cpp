// Asks a WebView2 loader for the runtime's version and an environment, the same way for either loader, so a test
// can set up one system and compare what each loader found and what reached the runtime's entry point (the test
// runtime logs that): Microsoft's own loader library (the SDK's WebView2Loader.dll, used only by tests), or this
// program's loader (`own`, which like the program itself names no browser folder). Prints one "key value" line
// per result.
//
// Both loaders read the user's overrides (WebView2's environment variables, the HKCU policies) only below high
// integrity level, and Wine runs every program at high integrity level. With `medium` the probe's process answers
// medium instead, to both loaders alike: GetTokenInformation is replaced in this process by a function that
// answers TokenIntegrityLevel itself (a mandatory label SID, S-1-16-8192, as the Win32 documentation of
// TOKEN_MANDATORY_LABEL and "Mandatory Integrity Control" describes it) and passes every other class to
// NtQueryInformationToken. It is for Wine's x64 system libraries only.
// usage: loader_probe.exe <WebView2Loader.dll | own> <browser folder, "" for an installed runtime> <user data folder>
//                         [medium]
#include "host/win32/com.hpp"
#include "host/win32/helpers.hpp"
#include "host/win32/webview2_loader.hpp"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <winternl.h>

using namespace quarvel;

namespace {

using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// This program's loader behind the two exported functions' signatures. The version is written as WebView2 reports
// it: with the channel's name after it for a channel other than stable.
HRESULT STDAPICALLTYPE ownVersion(PCWSTR, LPWSTR* text) {
  const auto runtime = win32::findWebviewRuntime();
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::string_view channel = releaseChannelName(runtime->channel);
  const std::wstring version = channel.empty() ? runtime->version : runtime->version + L" " + win32::widen(channel);
  const std::size_t bytes = (version.size() + 1) * sizeof(wchar_t);
  *text = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*text) std::memcpy(*text, version.c_str(), bytes);
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDAPICALLTYPE ownCreate(PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return win32::createWebviewEnvironment(userDataFolder, options, handler);
}

using QueryToken = NTSTATUS(NTAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);
QueryToken queryToken;

BOOL WINAPI mediumIntegrityTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD length,
                                            PDWORD returned) {
  if (kind != TokenIntegrityLevel) {
    const NTSTATUS status = queryToken(token, kind, buffer, length, returned);
    if (status != 0) SetLastError(RtlNtStatusToDosError(status));
    return status == 0;
  }
  // A label followed by its SID: revision 1, one sub-authority, authority 16, medium (0x2000).
  static const BYTE medium[] = {1, 1, 0, 0, 0, 0, 0, 16, 0x00, 0x20, 0, 0};
  const DWORD needed = sizeof(TOKEN_MANDATORY_LABEL) + sizeof medium;
  if (returned) *returned = needed;
  if (!buffer || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(buffer);
  label->Label.Sid = reinterpret_cast<BYTE*>(buffer) + sizeof(TOKEN_MANDATORY_LABEL);
  label->Label.Attributes = SE_GROUP_INTEGRITY;
  std::memcpy(label->Label.Sid, medium, sizeof medium);
  return TRUE;
}

// Overwrites the start of `function` with a jump to the replacement (mov rax, imm64; jmp rax).
bool redirect(void* function) {
  if (!function) return false;
  unsigned char jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  void* target = reinterpret_cast<void*>(&mediumIntegrityTokenInformation);
  std::memcpy(jump + 2, &target, sizeof target);
  DWORD old = 0;
  if (!VirtualProtect(function, sizeof jump, PAGE_EXECUTE_READWRITE, &old)) return false;
  std::memcpy(function, jump, sizeof jump);
  VirtualProtect(function, sizeof jump, old, &old);
  return FlushInstructionCache(GetCurrentProcess(), function, sizeof jump);
}

bool answerMediumIntegrity() {
  queryToken = reinterpret_cast<QueryToken>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationToken")));
  auto find = [](const wchar_t* module) {
    return reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(module), "GetTokenInformation"));
  };
  void* kernelbase = find(L"kernelbase.dll");
  void* advapi = find(L"advapi32.dll");
  return queryToken && redirect(kernelbase) && (advapi == kernelbase || redirect(advapi));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && !(argc == 5 && std::wcscmp(argv[4], L"medium") == 0)) return 2;
  if (argc == 5 && !answerMediumIntegrity()) {
    std::printf("integrity level not replaced\n");
    return 1;
  }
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
