// Where things live on Windows: the profile under the user's local application data.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "backend/backend.hpp"
#include "host/win32/helpers.hpp"

namespace quarvel {

Result<std::string> platformUserDataFolder(std::string_view identifier) {
  PWSTR base = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)) && base) folder = win32::narrow(base);
  CoTaskMemFree(base);
  // Without the user's own folder the profile would land at the drive's root, shared by every user.
  if (folder.empty()) return Error{"cannot find the user's local application data folder"};
  return folder + "\\" + std::string(identifier);
}

// The web view keeps its caches inside the profile folder.
Result<std::string> platformCacheFolder(std::string_view identifier) { return platformUserDataFolder(identifier); }

std::string platformLanguage() {
  wchar_t name[32] = {};
  const LANGID language = GetUserDefaultUILanguage();
  if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) return "";
  return win32::narrow(name);
}

}  // namespace quarvel
