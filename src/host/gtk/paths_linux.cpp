// Where things live on a Linux desktop (XDG base directories).
#include <cstdlib>
#include <string>

#include "host/platform_host.hpp"

namespace quarvel {
namespace {

// The variable counts only when it holds an absolute path; an unset, empty or relative value falls
// through to the folder under HOME, as the XDG specification asks.
std::string baseDirectory(const char* variable, const char* fallbackUnderHome) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallbackUnderHome;
}

}  // namespace

std::string platformUserDataFolder(std::string_view identifier) {
  return baseDirectory("XDG_DATA_HOME", ".local/share") + "/" + std::string(identifier);
}

std::string platformCacheFolder(std::string_view identifier) {
  return baseDirectory("XDG_CACHE_HOME", ".cache") + "/" + std::string(identifier);
}

std::string platformLocalAddress(std::string_view path) {
  return "shell://localhost/" + std::string(path.starts_with('/') ? path.substr(1) : path);
}

}  // namespace quarvel
