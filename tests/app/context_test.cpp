/*
 * Tests that the application context is assembled from the compiled-in manifest, identity, assets
 * and access table, and that a fatal stop reports its cause. The icon is supplied by a callable,
 * so these tests read no real one.
 */
#include <gtest/gtest.h>

#include "app/build_config.hpp"
#include "app/context.hpp"
#include "base/fatal.hpp"
#include "support/death_regex.hpp"

namespace quarvel {
namespace {

TEST(AppContext, CompiledInValues) {
  // Counts the calls to the icon reader, which must run exactly once per build.
  int iconReads = 0;
  const AppContext ctx = buildAppContext(builtInAssetTable(), [&] {
    ++iconReads;
    return std::optional<RgbaImage>(RgbaImage{std::vector<std::uint8_t>(4, 0), 1, 1});
  });
  EXPECT_EQ(iconReads, 1);
  EXPECT_EQ(ctx.manifest.productName, "Quarvel");
  EXPECT_EQ(ctx.manifest.version, "1.0.0");
  EXPECT_EQ(ctx.manifest.identifier, "io.pelmarox.quarvel");
  ASSERT_EQ(ctx.manifest.windows.size(), 1u);
  // The one window is the main window (its definition is tested on its own).
  EXPECT_EQ(ctx.manifest.windows[0].label, "main");
  EXPECT_EQ(ctx.manifest.windows[0].title, "Quarvel");
  // Compared with the build constant and not a literal, so the test holds for another start page
  // too.
  EXPECT_EQ(std::get<Url>(ctx.manifest.windows[0].url).href(), build::kStartPage);
  EXPECT_FALSE(ctx.manifest.freezePrototype);
  EXPECT_FALSE(ctx.manifest.contentSecurityPolicy.has_value());
  EXPECT_EQ(std::get<FrontendFolder>(ctx.manifest.frontendSource).path, "../dist");
  EXPECT_EQ(ctx.manifest.bundleIcons.size(), 4u);
  EXPECT_FALSE(ctx.manifest.webviewInstallMode.isFixedRuntime());
  EXPECT_TRUE(ctx.manifest.webviewInstallMode.silent);
  EXPECT_TRUE(ctx.manifest.moduleConfig.empty());

  EXPECT_EQ(ctx.identity.name, "Quarvel");
  EXPECT_EQ(ctx.identity.version.toString(), "1.0.0");
  EXPECT_EQ(ctx.identity.authors, "");
  EXPECT_EQ(ctx.identity.description, "Quarvel for Windows");
  EXPECT_EQ(ctx.identity.packageName, "quarvel");
  ASSERT_TRUE(ctx.defaultWindowIcon.has_value());
  // Compares addresses: the context must point at the one shared asset table, not at a copy.
  EXPECT_EQ(ctx.assets.get(), &builtInAssets());
  ASSERT_NE(ctx.access, nullptr);
  EXPECT_EQ(ctx.access->lock().manifests().size(), 10u);
}

TEST(AppContext, MissingIconStillBuilds) {
  // An empty result from the reader leaves the window icon unset and does not stop the build.
  const AppContext ctx = buildAppContext(builtInAssetTable(), [] { return std::optional<RgbaImage>(); });
  EXPECT_FALSE(ctx.defaultWindowIcon.has_value());
  EXPECT_EQ(ctx.manifest.windows.size(), 1u);
}

// The fatal stop writes its report and ends the process abnormally, in a child process here.
TEST(FatalStopDeathTest, ReportsThreadLocationMessageAndCause) {
  // The quotes in the cause are printed with a backslash before each, and the pattern escapes that
  // backslash again for the regular expression and for C++.
  EXPECT_DEATH(fatalStop("Quarvel failed to start", Error{"no \"display\""}),
               "fatal error in thread '.*' \\(id " QUARVEL_DEATH_NUMBER "\\) at .*context_test.cpp:" QUARVEL_DEATH_NUMBER
               ":" QUARVEL_DEATH_NUMBER ":" QUARVEL_DEATH_LINE_END
               "Quarvel failed to start: Error \\{ message: \"no \\\\\"display\\\\\"\" \\}");
  // "1.0" is refused because a semantic version needs three numbers; valueOrFatal turns the parse
  // error into a fatal stop with the given message in front.
  EXPECT_DEATH(valueOrFatal(SemVer::parse("1.0"), "the application version does not parse"),
               "the application version does not parse: Error \\{ message: \"invalid semantic version: 1.0\" \\}");
}

}  // namespace
}  // namespace quarvel
