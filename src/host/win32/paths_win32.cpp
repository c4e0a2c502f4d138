// Where things live on Windows: the profile under the user's local application data.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "host/platform_host.hpp"
#include "host/win32/helpers.hpp"

namespace quarvel {

std::string platformUserDataFolder(std::string_view identifier) {
  PWSTR base = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base)) && base) folder = win32::narrow(base);
  CoTaskMemFree(base);
  return folder + "\\" + std::string(identifier);
}

// The web view keeps its caches inside the profile folder.
std::string platformCacheFolder(std::string_view identifier) { return platformUserDataFolder(identifier); }

std::string platformLocalAddress(std::string_view path) {
  return "http://shell.localhost/" + std::string(path.starts_with('/') ? path.substr(1) : path);
}

}  // namespace quarvel
