/*
 * Assembles the compiled-in configuration: the main window goes into the manifest, and icon,
 * identity, access table and assets are set beside it. The caller supplies the assets and the icon
 * reader, so either can be replaced without touching the rest.
 */
#include "app/context.hpp"

#include "app/build_config.hpp"
#include "base/fatal.hpp"

namespace quarvel {

WindowSpec mainWindowSpec() {
  WindowSpec w;
  w.label = "main";
  // Assigning a parsed Url replaces the default application content path in the variant.
  w.url = valueOrFatal(Url::parse(build::kStartPage), "the start page address does not parse");
  w.center = true;
  w.width = 1280;
  w.height = 800;
  w.minWidth = 380;
  w.minHeight = 600;
  w.title = "Quarvel";
  w.backgroundColor = Color{16, 16, 22, 255};
  return w;
}

AppContext buildAppContext(std::shared_ptr<const AssetTable> assets, const IconReader& readIcon) {
  AppContext ctx;
  AppManifest& m = ctx.manifest;
  m.productName = "Quarvel";
  m.version = "1.0.0";
  m.identifier = "io.pelmarox.quarvel";

  m.windows.push_back(mainWindowSpec());

  m.freezePrototype = false;
  m.frontendSource = FrontendFolder{"../dist"};
  m.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  m.packaging = {{"minimumSystemVersion", "10.13"}, {"mobileMinimumSystemVersion", "15.0"}, {"versionCode", "1"}};
  m.webviewInstallMode = WebviewInstallMode{WebviewInstallMode::Kind::DownloadBootstrapper, true, {}};
  m.moduleConfig = {};

  // An empty function skips the icon; an empty result likewise leaves it unset.
  if (readIcon) ctx.defaultWindowIcon = readIcon();

  ctx.identity.name = "Quarvel";
  // Reads back the manifest's version, which must therefore be set earlier.
  ctx.identity.version = valueOrFatal(SemVer::parse(*m.version), "the application version does not parse");
  ctx.identity.authors = "";
  ctx.identity.description = "Quarvel for Windows";
  ctx.identity.packageName = "quarvel";

  ctx.access = AccessTable::builtIn();
  ctx.assets = std::move(assets);
  return ctx;
}

std::shared_ptr<const AssetTable> builtInAssetTable() {
  // The aliasing constructor with an empty owner: nothing is ever deleted.
  return std::shared_ptr<const AssetTable>(std::shared_ptr<void>(), &builtInAssets());
}

}  // namespace quarvel
