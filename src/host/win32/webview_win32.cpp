#include "host/win32/webview_win32.hpp"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

#include "app/build_config.hpp"
#include "base/utf8.hpp"
#include "host/webview_host.hpp"
#include "host/win32/helpers.hpp"

namespace quarvel {
namespace {

constexpr wchar_t kHostClass[] = L"Shell Webview Host";

bool installedRuntimeFound = false;  // computed once, when the window shell starts

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD m = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(m);
  return value;
}

std::wstring registryText(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[128] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
  return buffer;
}

// The runtime's documented install records: per machine (the 32-bit registry view of a 64-bit system first),
// then per user; or a runtime folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
bool findRuntime() {
  if (auto folder = environmentVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); folder && !folder->empty()) {
    const DWORD attributes = GetFileAttributesW((*folder + L"\\msedgewebview2.exe").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  constexpr wchar_t kClient[] = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::pair<HKEY, std::wstring> records[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node") + kClient},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE") + kClient},
      {HKEY_CURRENT_USER, std::wstring(L"Software") + kClient},
  };
  for (const auto& [root, key] : records)
    if (isInstalledRuntimeVersion(win32::narrow(registryText(root, key.c_str(), L"pv")))) return true;
  return false;
}

}  // namespace


namespace {

LRESULT CALLBACK hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

class Win32Engine : public WebviewEngine {
 public:
  Win32Engine(HWND window, bool visible) : window_(window), visible_(visible) {}
  ~Win32Engine() override {
    if (comInitialised_) CoUninitialize();
  }

  bool runtimeAvailable() const override { return installedRuntimeFound; }

  void showMissingRuntimeDialog(const MissingRuntimeDialog& d) override {
    const std::wstring title = win32::widen(d.title), content = win32::widen(d.content), link = win32::widen(d.link);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&link);
    config.pfCallback = [](HWND, UINT msg, WPARAM, LPARAM lp, LONG_PTR data) -> HRESULT {
      // Only the configured download address is ever opened, whatever the dialog reports as clicked.
      if (msg == TDN_HYPERLINK_CLICKED && lp &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == *reinterpret_cast<const std::wstring*>(data))
        ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lp), nullptr, nullptr, SW_SHOWNORMAL);
      return S_OK;
    };
    int button = 0;
    TaskDialogIndirect(&config, &button, nullptr, nullptr);
  }

  Result<void> createEnvironment(const std::string&, const EnvironmentOptions&, bool) override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return Error{"failed to initialise COM: " + std::to_string(static_cast<long>(hr))};
    comInitialised_ = true;
    if (auto r = createHostWindow(); !r) return r;
    return Error{std::string(kNoWebEngineError)};
  }
  Result<void> createController(std::optional<Color>, bool) override { return Error{std::string(kNoWebEngineError)}; }
  void setPreferredColorScheme(bool) override {}
  SettingResult applySetting(const WebviewSetting&) override { return SettingResult::Unsupported; }
  Result<void> installHandlers() override { return Error{std::string(kNoWebEngineError)}; }
  Result<void> registerBridge() override { return Error{std::string(kNoWebEngineError)}; }
  Result<void> navigate(const std::string&) override { return Error{std::string(kNoWebEngineError)}; }
  void followWindow() override {}
  void show(bool, bool) override {}
  void keepDropsFromEngine() override {}

  HWND host = nullptr;

 private:
  Result<void> createHostWindow() {
    // The host class is ours alone: a registration of the name with another procedure is replaced.
    if (!win32::registerWindowClass(kHostClass, hostProc, 0, true))
      return Error{"failed to register the web view's host window class"};
    RECT client{};
    GetClientRect(window_, &client);
    DWORD style = WS_CHILD | WS_CLIPCHILDREN;
    if (visible_) style |= WS_VISIBLE;
    host = CreateWindowExW(0, kHostClass, L"", style, 0, 0, client.right, client.bottom, window_, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (!host) return Error{"failed to create the web view's host window"};
    return {};
  }

  HWND window_;
  bool visible_;
  bool comInitialised_ = false;
};

}  // namespace

Win32Webview::~Win32Webview() {
  if (host_ && IsWindow(host_)) DestroyWindow(host_);
}

void Win32Webview::followWindow() {
  RECT client{};
  if (host_ && GetClientRect(GetParent(host_), &client))
    MoveWindow(host_, 0, 0, client.right, client.bottom, TRUE);
}

void computeWebviewRuntimeAvailable() {
  static const bool once = [] {
    installedRuntimeFound = findRuntime();
    return true;
  }();
  (void)once;
}

Result<std::unique_ptr<Win32Webview>> createWin32Webview(HWND window, const WebviewSetup& setup, const WindowSpec& spec) {
  Win32Engine engine(window, spec.visible);
  if (auto r = createWebview(engine, setup, spec, build::kWebviewRuntimeDownloadUrl); !r) {
    if (engine.host) DestroyWindow(engine.host);
    return r.error();
  }
  return std::make_unique<Win32Webview>(engine.host);
}

}  // namespace quarvel
