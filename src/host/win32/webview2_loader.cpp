#include "host/win32/webview2_loader.hpp"

#include "host/win32/sdk/webview2.hpp"

#include <array>
#include <cwchar>
#include <string_view>
#include <vector>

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

// The install records' keys of the release channels, most stable first (ReleaseChannel's order).
constexpr std::array<const wchar_t*, 4> kChannelGuids = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // canary
};
constexpr wchar_t kClientState[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kPolicies[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// How an expandable string value (REG_EXPAND_SZ) is read, as Microsoft's loader reads each (measured): an install
// record's folder as stored, so that one naming its folder through a variable is passed over; a policy's value
// with its variables expanded.
enum class Expand { No, Yes };

// A string value of an open key; none when it is missing or not a string.
std::optional<std::wstring> registryText(HKEY key, const wchar_t* value, Expand expand = Expand::No) {
  constexpr DWORD kStrings = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD size = 0, type = 0;
  if (RegGetValueW(key, nullptr, value, kStrings, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, value, kStrings, &type, text.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (expand == Expand::No || type != REG_EXPAND_SZ) return text;
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring expanded(n, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n);
  if (written == 0 || written > n) return std::nullopt;
  expanded.resize(written - 1);
  return expanded;
}

// A policy's string value, or a number (REG_DWORD) as its decimal text.
std::optional<std::wstring> registryTextOrNumber(HKEY key, const wchar_t* value) {
  if (auto text = registryText(key, value, Expand::Yes)) return text;
  DWORD number = 0, size = sizeof number;
  if (RegGetValueW(key, nullptr, value, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::to_wstring(number);
}

class RegistryKey {
 public:
  RegistryKey(HKEY root, const std::wstring& path, REGSAM access) {
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring engineLibrary(const std::wstring& folder) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
  return path + kEngineLibrary;
}

// The version a runtime's engine library states: the ProductVersion text of its version block's first language, as
// Microsoft's loader reports it for a fixed runtime (measured with the text and the fixed numbers made to differ);
// the fixed product version numbers when there is no such text; "" without a version block.
std::wstring fileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
  struct Translation {
    WORD language, codePage;
  };
  Translation* translations = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                     &length) &&
      translations && length >= sizeof(Translation)) {
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translations->language, translations->codePage);
    wchar_t* text = nullptr;
    if (VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &length) && text && length > 1)
      return std::wstring(text, wcsnlen(text, length));
  }
  VS_FIXEDFILEINFO* info = nullptr;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) return {};
  return std::to_wstring(HIWORD(info->dwProductVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwProductVersionMS)) +
         L"." + std::to_wstring(HIWORD(info->dwProductVersionLS)) + L"." +
         std::to_wstring(LOWORD(info->dwProductVersionLS));
}

// The executable's own path.
std::wstring executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = 0;
  while ((n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
    path.resize(path.size() * 2);
  path.resize(n);
  return path;
}

// A fixed runtime's folder as given, or, when relative, taken from the executable's folder (as
// CreateCoreWebView2EnvironmentWithOptions documents its browserExecutableFolder, and Microsoft's loader treats
// the overrides). A drive, a UNC name or a leading separator makes it absolute.
std::wstring fixedRuntimeFolder(std::wstring folder) {
  const bool absolute = (folder.size() >= 2 && folder[1] == L':') ||
                        (!folder.empty() && (folder[0] == L'\\' || folder[0] == L'/'));
  if (absolute) return folder;
  std::wstring base = executablePath();
  base.erase(base.find_last_of(L"\\/") + 1);
  return base + folder;
}

std::optional<std::string> nonEmpty(const std::optional<std::wstring>& text) {
  if (!text || text->empty()) return std::nullopt;
  return narrow(*text);
}

// WebView2's environment variables, as CreateCoreWebView2EnvironmentWithOptions lists them.
RuntimeOverrides environmentOverrides() {
  RuntimeOverrides o;
  o.browserExecutableFolder = nonEmpty(environmentVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));
  o.userDataFolder = nonEmpty(environmentVariable(L"WEBVIEW2_USER_DATA_FOLDER"));
  o.releaseChannels = nonEmpty(environmentVariable(L"WEBVIEW2_RELEASE_CHANNELS"));
  o.channelSearchKind = nonEmpty(environmentVariable(L"WEBVIEW2_CHANNEL_SEARCH_KIND"));
  o.releaseChannelPreference = nonEmpty(environmentVariable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"));
  return o;
}

// The names a policy value may have for this process, in the order they are tried: the process's explicit
// Application User Model ID when it has one, then the executable's file name (then `*`, added by the caller).
std::vector<std::wstring> appIds() {
  std::vector<std::wstring> ids;
  using Explicit = HRESULT(WINAPI*)(PWSTR*);
  if (auto get = systemFunction<Explicit>(L"shell32.dll", "GetCurrentProcessExplicitAppUserModelID")) {
    PWSTR id = nullptr;
    if (SUCCEEDED(get(&id)) && id && *id) ids.emplace_back(id);
    if (id) CoTaskMemFree(id);
  }
  std::wstring path = executablePath();
  if (const auto slash = path.find_last_of(L"\\/"); slash != std::wstring::npos) path.erase(0, slash + 1);
  if (!path.empty()) ids.push_back(path);
  return ids;
}

// One registry root's Group Policy overrides: each setting is a key whose values are named by app id. The two
// search order settings may also be numbers, as Microsoft's loader takes them; the others are strings only.
RuntimeOverrides policyOverrides(HKEY root, const std::vector<std::wstring>& ids) {
  enum class Names { AppsOnly, AnyApp };
  enum class Type { Text, TextOrNumber };
  const auto setting = [&](const wchar_t* name, Names names, Type type) -> std::optional<std::string> {
    RegistryKey key(root, std::wstring(kPolicies) + name, KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    const auto read = [&](const wchar_t* id) {
      return nonEmpty(type == Type::Text ? registryText(key.get(), id, Expand::Yes) : registryTextOrNumber(key.get(), id));
    };
    for (const std::wstring& id : ids)
      if (auto value = read(id.c_str())) return value;
    // A value for every app cannot choose a user data folder: apps would share one.
    return names == Names::AnyApp ? read(L"*") : std::nullopt;
  };
  RuntimeOverrides o;
  o.browserExecutableFolder = setting(L"BrowserExecutableFolder", Names::AnyApp, Type::Text);
  o.userDataFolder = setting(L"UserDataFolder", Names::AppsOnly, Type::Text);
  o.releaseChannels = setting(L"ReleaseChannels", Names::AnyApp, Type::Text);
  o.channelSearchKind = setting(L"ChannelSearchKind", Names::AnyApp, Type::TextOrNumber);
  o.releaseChannelPreference = setting(L"ReleaseChannelPreference", Names::AnyApp, Type::TextOrNumber);
  return o;
}

// Whether the process runs below high integrity level. The user's own overrides (the environment and HKCU) may be
// written by any program of the user, so an elevated process must not let them choose the library it loads;
// Microsoft's loader reads them only below high integrity level (measured under Wine with the level answered
// each way). A level that cannot be read counts as high.
bool belowHighIntegrity() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  bool below = false;
  if (size >= sizeof(TOKEN_MANDATORY_LABEL) &&
      GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    below = count > 0 && *GetSidSubAuthority(sid, count - 1u) < SECURITY_MANDATORY_HIGH_RID;
  }
  CloseHandle(token);
  return below;
}

RuntimeSearch loaderSearch(const std::wstring& userDataFolder, ChannelSearch app) {
  const std::vector<std::wstring> ids = appIds();
  std::vector<RuntimeOverrides> sources;
  const bool userOverrides = belowHighIntegrity();
  if (userOverrides) sources.push_back(environmentOverrides());
  sources.push_back(policyOverrides(HKEY_LOCAL_MACHINE, ids));
  if (userOverrides) sources.push_back(policyOverrides(HKEY_CURRENT_USER, ids));
  return resolveRuntimeSearch(narrow(userDataFolder), app.releaseChannels, app.leastStableFirst, sources);
}

// One channel's install record, per machine then per user, in the 32-bit view as the runtime's installer writes it.
std::optional<WebviewRuntime> installedChannel(ReleaseChannel channel) {
  const std::wstring path = kClientState + std::wstring(kChannelGuids[static_cast<unsigned>(channel)]);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    RegistryKey key(root, path, KEY_QUERY_VALUE | KEY_WOW64_32KEY);
    if (!key) continue;
    const auto folder = registryText(key.get(), L"EBWebView");
    if (!folder || folder->empty()) continue;
    const auto slash = folder->find_last_of(L"\\/");
    const std::wstring version = slash == std::wstring::npos ? *folder : folder->substr(slash + 1);
    if (!isUsableRuntimeVersion(narrow(version))) continue;
    if (isFile(engineLibrary(*folder))) return WebviewRuntime{*folder, version, channel, false};
  }
  return std::nullopt;
}

std::optional<WebviewRuntime> findRuntime(const RuntimeSearch& search) {
  if (search.fixedFolder) {
    // A folder written with forward slashes names no runtime, as Microsoft's loader has it (measured).
    if (search.fixedFolder->find('/') != std::string::npos) return std::nullopt;
    const std::wstring folder = fixedRuntimeFolder(widen(*search.fixedFolder));
    const std::wstring library = engineLibrary(folder);
    if (!isFile(library)) return std::nullopt;
    return WebviewRuntime{folder, fileVersion(library), ReleaseChannel::Stable, true};
  }
  for (ReleaseChannel channel : search.channelOrder())
    if (auto runtime = installedChannel(channel)) return runtime;
  return std::nullopt;
}

}  // namespace

std::optional<WebviewRuntime> findWebviewRuntime(ChannelSearch search) { return findRuntime(loaderSearch(L"", search)); }

HRESULT createWebviewEnvironment(const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ChannelSearch app;
  ComPtr<ICoreWebView2EnvironmentOptions7> channels;
  if (options && SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(&channels)))) {
    COREWEBVIEW2_RELEASE_CHANNELS mask{};
    COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
    if (SUCCEEDED(channels->get_ReleaseChannels(&mask))) app.releaseChannels = static_cast<unsigned>(mask);
    if (SUCCEEDED(channels->get_ChannelSearchKind(&kind)))
      app.leastStableFirst = kind == COREWEBVIEW2_CHANNEL_SEARCH_KIND_LEAST_STABLE;
  }
  const RuntimeSearch search = loaderSearch(userDataFolder, app);
  const auto runtime = findRuntime(search);
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The runtime's library stays loaded for the life of the process: its objects live as long as the web view.
  HMODULE engine = LoadLibraryExW(engineLibrary(runtime->folder).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!engine) return HRESULT_FROM_WIN32(GetLastError());
  auto entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(engine, kEntryPoint)));
  if (!entry) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return entry(true, runtime->fixedFolder ? kFixedRuntime : kInstalledRuntime, widen(search.userDataFolder).c_str(),
               options, handler);
}

}  // namespace quarvel::win32
