#include "host/win32/webview2_loader.hpp"

#include "host/win32/sdk/webview2.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "host/webview_host.hpp"
#include "host/win32/com.hpp"
#include "host/win32/helpers.hpp"

namespace quarvel::win32 {
namespace {

// The runtime's engine library inside a runtime folder, and the entry point WebView2's loaders call in it.
constexpr wchar_t kEngineLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr char kEntryPoint[] = "CreateWebViewEnvironmentWithOptionsInternal";
using EntryPoint = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
constexpr int kInstalledRuntime = 0, kFixedRuntime = 1;

// The install records of the release channels, most stable first.
constexpr std::array<const wchar_t*, 4> kChannelClients = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

std::wstring registryText(HKEY root, const std::wstring& key, const wchar_t* value) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
  return buffer;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring engineLibrary(const std::wstring& folder) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + kEngineLibrary;
}

// The product version recorded in a file's version block ("" when it has none).
std::wstring fileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) return {};
  return std::to_wstring(HIWORD(info->dwProductVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwProductVersionMS)) +
         L"." + std::to_wstring(HIWORD(info->dwProductVersionLS)) + L"." +
         std::to_wstring(LOWORD(info->dwProductVersionLS));
}

// The environment's overrides of the channel search, as WebView2 documents them: a comma-separated list of
// channel numbers (0 stable to 3 canary), and 1 for a search from the least stable channel.
ChannelSearch applyEnvironment(ChannelSearch search) {
  if (auto channels = environmentVariable(L"WEBVIEW2_RELEASE_CHANNELS"); channels && !channels->empty()) {
    unsigned mask = 0;
    std::size_t start = 0;
    while (start <= channels->size()) {
      std::size_t end = channels->find(L',', start);
      if (end == std::wstring::npos) end = channels->size();
      std::wstring item = channels->substr(start, end - start);
      while (!item.empty() && item.front() == L' ') item.erase(0, 1);
      while (!item.empty() && item.back() == L' ') item.pop_back();
      if (item.size() == 1 && item[0] >= L'0' && item[0] <= L'3') mask |= 1u << (item[0] - L'0');
      start = end + 1;
    }
    search.releaseChannels = mask;
  }
  if (auto kind = environmentVariable(L"WEBVIEW2_CHANNEL_SEARCH_KIND"); kind && !kind->empty()) {
    search.leastStableFirst = *kind == L"1";
  } else if (auto preference = environmentVariable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
             preference && !preference->empty()) {
    search.leastStableFirst = *preference == L"1";
  }
  return search;
}

// One channel's install record: per machine (the 32-bit view of a 64-bit system first), then per user. A record
// counts when its version names an installed runtime and its folder holds the engine library.
std::optional<WebviewRuntime> installedChannel(const wchar_t* client) {
  const std::wstring tail = std::wstring(L"\\Microsoft\\EdgeUpdate\\Clients\\") + client;
  const std::pair<HKEY, std::wstring> records[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node" + tail},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE" + tail},
      {HKEY_CURRENT_USER, L"Software" + tail},
  };
  for (const auto& [root, key] : records) {
    const std::wstring version = registryText(root, key, L"pv");
    if (!isInstalledRuntimeVersion(narrow(version))) continue;
    std::wstring location = registryText(root, key, L"location");
    if (location.empty()) continue;
    if (location.back() != L'\\') location += L'\\';
    const std::wstring folder = location + version;
    if (isFile(engineLibrary(folder))) return WebviewRuntime{folder, version, false};
  }
  return std::nullopt;
}

}  // namespace

std::optional<WebviewRuntime> findWebviewRuntime(ChannelSearch search) {
  if (auto folder = environmentVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); folder && !folder->empty()) {
    const std::wstring library = engineLibrary(*folder);
    if (!isFile(library)) return std::nullopt;
    return WebviewRuntime{*folder, fileVersion(library), true};
  }
  search = applyEnvironment(search);
  for (std::size_t i = 0; i < kChannelClients.size(); ++i) {
    const std::size_t channel = search.leastStableFirst ? kChannelClients.size() - 1 - i : i;
    if (!(search.releaseChannels & (1u << channel))) continue;
    if (auto runtime = installedChannel(kChannelClients[channel])) return runtime;
  }
  return std::nullopt;
}

HRESULT createWebviewEnvironment(const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ChannelSearch search;
  ComPtr<ICoreWebView2EnvironmentOptions7> channels;
  if (options && SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(&channels)))) {
    COREWEBVIEW2_RELEASE_CHANNELS mask{};
    COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
    if (SUCCEEDED(channels->get_ReleaseChannels(&mask))) search.releaseChannels = static_cast<unsigned>(mask);
    if (SUCCEEDED(channels->get_ChannelSearchKind(&kind)))
      search.leastStableFirst = kind == COREWEBVIEW2_CHANNEL_SEARCH_KIND_LEAST_STABLE;
  }
  const auto runtime = findWebviewRuntime(search);
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The runtime's library stays loaded for the life of the process: its objects live as long as the web view.
  HMODULE engine = LoadLibraryExW(engineLibrary(runtime->folder).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!engine) return HRESULT_FROM_WIN32(GetLastError());
  auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(engine, kEntryPoint)));
  if (!entry) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  std::wstring folder = userDataFolder;
  if (auto chosen = environmentVariable(L"WEBVIEW2_USER_DATA_FOLDER"); chosen && !chosen->empty()) folder = *chosen;
  return entry(true, runtime->fixedFolder ? kFixedRuntime : kInstalledRuntime, folder.c_str(), options, handler);
}

}  // namespace quarvel::win32
