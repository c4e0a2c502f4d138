// Where things live on a Linux desktop (XDG base directories under the user's home).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "host/webview_host.hpp"

namespace quarvel {
namespace {

// The user's home: HOME, else the password database's entry for the user; never a folder other users share.
Result<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return Error{"cannot find the user's home folder: HOME is not set and the user has no home in the password database"};
}

Result<std::string> baseDirectory(const char* variable, const char* underHome) {
  if (const char* v = std::getenv(variable); v && *v == '/') return std::string(v);
  auto home = homeFolder();
  if (!home) return home.error();
  return *home + "/" + underHome;
}

}  // namespace

Result<std::string> platformUserDataFolder(std::string_view identifier) {
  auto base = baseDirectory("XDG_DATA_HOME", ".local/share");
  if (!base) return base.error();
  return *base + "/" + std::string(identifier);
}

Result<std::string> platformCacheFolder(std::string_view identifier) {
  auto base = baseDirectory("XDG_CACHE_HOME", ".cache");
  if (!base) return base.error();
  return *base + "/" + std::string(identifier);
}

std::string platformLanguage() { return posixLanguage([](const char* name) { return std::getenv(name); }); }

}  // namespace quarvel
