#pragma once
// Everything compiled in, built once at start-up and read-only afterwards.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/access.hpp"
#include "app/assets.hpp"
#include "app/icon.hpp"
#include "app/manifest.hpp"
#include "base/semver.hpp"

namespace quarvel {

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string packageName;
};

struct AppContext {
  AppManifest manifest;
  PackageIdentity identity;
  std::optional<RgbaImage> defaultWindowIcon;
  std::shared_ptr<const AssetTable> assets;
  std::shared_ptr<const AccessTable> access;
};

/// The main window's definition: the service's start page, centred, 1280 x 800, at least 380 x 600, on #101016.
WindowSpec mainWindowSpec();

using IconReader = std::function<std::optional<RgbaImage>()>;

/// Builds the context in its fixed order (texts, main window, sources and modes, icon, identity, access table,
/// assets). A failure
/// other than reading the icon is a fatal stop on the calling thread.
AppContext buildAppContext(std::shared_ptr<const AssetTable> assets, const IconReader& readIcon = readDefaultWindowIcon);

/// The built-in table, shared without ownership (it is static).
std::shared_ptr<const AssetTable> builtInAssetTable();

}  // namespace quarvel
