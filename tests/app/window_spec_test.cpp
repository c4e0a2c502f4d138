/*
 * Tests how a window definition in JSON becomes a WindowSpec, and what the program's own main
 * window looks like. readWindowSpecText gives either a complete spec, with defaults for the keys
 * left out, or an error whose exact text is checked. The main window comes ready-made from
 * mainWindowSpec and is checked field by field.
 */
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/manifest.hpp"

namespace quarvel {
namespace {

TEST(WindowSpec, OnlyALabelLeavesEverythingAtItsDefault) {
  const auto spec = readWindowSpecText(R"({"label": "second"})");
  ASSERT_TRUE(spec.ok()) << spec.error().message;
  // Comparing with a default-built spec covers every compared field at once, but a changed default
  // would move both sides together. The literal values below pin the defaults themselves.
  WindowSpec expected;
  expected.label = "second";
  EXPECT_EQ(*spec, expected);
  EXPECT_EQ(spec->width, 800);
  EXPECT_EQ(spec->height, 600);
  EXPECT_FALSE(spec->center);
  EXPECT_TRUE(spec->resizable);
  EXPECT_TRUE(spec->decorations);
  EXPECT_TRUE(spec->visible);
  EXPECT_EQ(spec->title, "Shell App");
  EXPECT_EQ(std::get<AppContentPath>(spec->url).path, "index.html");
}

TEST(WindowSpec, KeysAliasesAndValueForms) {
  // Mixes the accepted spellings of keys: camel case, hyphens and, for one key, underscores. All
  // of them must reach the same fields.
  const auto spec = readWindowSpecText(R"({
    "url": "https://example.com/start", "min-width": 380, "minHeight": 600, "user-agent": "UA",
    "preventOverflow": {"width": 10, "height": 20}, "background-color": "#101016", "theme": "dark",
    "titleBarStyle": "Overlay", "scroll-bar-style": "fluentOverlay", "backgroundThrottling": "suspend",
    "disable_input_accessory_view": true, "trafficLightPosition": {"x": 1.5, "y": 2},
    "proxy-url": "http://proxy:8080", "x": null, "devtools": false,
    "windowEffects": {"effects": ["mica"], "radius": 4, "color": [1, 2, 3]},
    "dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]
  })");
  ASSERT_TRUE(spec.ok()) << spec.error().message;
  EXPECT_EQ(std::get<Url>(spec->url).href(), "https://example.com/start");
  EXPECT_EQ(spec->minWidth, 380);
  EXPECT_EQ(spec->minHeight, 600);
  EXPECT_EQ(spec->userAgent, "UA");
  EXPECT_EQ(spec->preventOverflow, PreventOverflow(OverflowMargin{10, 20}));
  // Hexadecimal pairs: 10 is 16 and 16 is 22, and alpha becomes 255 when it is not given.
  EXPECT_EQ(spec->backgroundColor, (Color{16, 16, 22, 255}));
  EXPECT_EQ(spec->theme, Theme::Dark);
  EXPECT_EQ(spec->titleBarStyle, TitleBarStyle::Overlay);
  EXPECT_EQ(spec->scrollBarStyle, ScrollBarStyle::FluentOverlay);
  EXPECT_EQ(spec->backgroundThrottling, BackgroundThrottling::Suspend);
  EXPECT_TRUE(spec->disableInputAccessoryView);
  EXPECT_EQ(spec->trafficLightPosition, (LogicalPosition{1.5, 2}));
  // The address is parsed and written out again, which adds the slash of the empty path.
  EXPECT_EQ(spec->proxyUrl->href(), "http://proxy:8080/");
  // An explicit null counts as not given.
  EXPECT_FALSE(spec->x.has_value());
  EXPECT_EQ(spec->devtools, false);
  EXPECT_EQ(spec->windowEffects->effects, std::vector<std::string>{"mica"});
  EXPECT_EQ(spec->windowEffects->color, (Color{1, 2, 3, 255}));
  // The identifier has sixteen bytes; index 15 is the last, and 255 is the largest value a byte
  // can take.
  EXPECT_EQ(spec->dataStoreIdentifier->at(15), 255);
}

TEST(WindowSpec, ColourForms) {
  struct Case {
    const char* json;
    std::optional<Color> color;  // nullopt: refused
  };
  // Text needs six or eight hexadecimal digits in either case, with the fourth pair as alpha, so
  // "#abc" is refused. An array needs at least three whole numbers from 0 to 255: 256, -1 and 3.5
  // each fail.
  for (const Case& c : {Case{R"("#0a0B0c")", Color{10, 11, 12, 255}}, Case{R"("#01020304")", Color{1, 2, 3, 4}},
                        Case{"[1,2,3,4]", Color{1, 2, 3, 4}}, Case{R"("#abc")", std::nullopt},
                        Case{R"("#gg0000")", std::nullopt}, Case{"[1,2]", std::nullopt},
                        Case{"[1,2,256]", std::nullopt}, Case{"[1,2,-1]", std::nullopt},
                        Case{"[1,2,3.5]", std::nullopt}, Case{"16", std::nullopt}}) {
    // The value is pasted in as raw JSON, which is why the text cases carry their own quotes.
    const auto spec = readWindowSpecText(std::string(R"({"backgroundColor":)") + c.json + "}");
    if (c.color) {
      ASSERT_TRUE(spec.ok()) << c.json << ": " << spec.error().message;
      EXPECT_EQ(spec->backgroundColor, c.color) << c.json;
    } else {
      ASSERT_FALSE(spec.ok()) << c.json;
      EXPECT_NE(spec.error().message.find("`backgroundColor`"), std::string::npos) << spec.error().message;
    }
  }
}

TEST(WindowSpec, ErrorsNameTheKey) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Two spellings of one key clash even though the JSON names differ, and the message gives the
  // main name first. The same spelling twice is a separate error. Value errors repeat the key as
  // it was written, such as `title-bar-style`, and a bad number inside `preventOverflow` is
  // reported under the outer key. `minwidth` is unknown because letter case counts.
  for (const Case& c : {
           Case{R"({"minWidth": 1, "min-width": 2})", "field `minWidth` given twice (as `min-width` and `minWidth`)"},
           Case{R"({"disable-input-accessory-view": true, "disable_input_accessory_view": false})",
                "field `disableInputAccessoryView` given twice (as `disable-input-accessory-view` and "
                "`disable_input_accessory_view`)"},
           Case{R"({"width": 1, "width": 2})", "duplicate member `width`"},
           Case{R"({"colour": "#fff"})", "unknown field `colour`"},
           Case{R"({"minwidth": 3})", "unknown field `minwidth`"},
           Case{R"({"width": "800"})", "invalid value for `width`: expected a number"},
           Case{R"({"center": 1})", "invalid value for `center`: expected a boolean"},
           Case{R"({"title-bar-style": "visible"})",
                "invalid value for `title-bar-style`: expected \"Visible\", \"Transparent\" or \"Overlay\""},
           Case{R"({"theme": "blue"})", "invalid value for `theme`: expected \"light\" or \"dark\""},
           Case{R"({"preventOverflow": {"width": -1, "height": 0}})",
                "invalid value for `preventOverflow`: expected an unsigned 32-bit integer"},
           Case{R"({"preventOverflow": {"width": 1, "height": 2, "depth": 3}})",
                "unknown field `depth` in `preventOverflow`"},
           Case{R"({"proxyUrl": "not a url"})", "invalid value for `proxyUrl`: expected an absolute URL"},
           Case{R"({"url": 5})", "invalid value for `url`: expected a URL or an application content path"},
           Case{"[]", "a window definition must be a JSON object"},
       }) {
    const auto spec = readWindowSpecText(c.json);
    ASSERT_FALSE(spec.ok()) << c.json;
    EXPECT_EQ(spec.error().message, c.error);
  }
}

// A text that parses as an absolute URL is kept as a URL; any other text, such as
// "settings/index.html", is no error but a path within the app's content.
TEST(WindowSpec, UrlIsExternalWhenAbsoluteElseAnAppPath) {
  const auto external = readWindowSpecText(R"({"url": "https://quarvel.pelmarox.io/start"})");
  ASSERT_TRUE(external.ok());
  EXPECT_TRUE(std::holds_alternative<Url>(external->url));
  const auto local = readWindowSpecText(R"({"url": "settings/index.html"})");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(std::get<AppContentPath>(local->url).path, "settings/index.html");
}

TEST(WindowSpec, MainWindow) {
  const WindowSpec w = mainWindowSpec();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quarvel");
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.minWidth, 380);
  EXPECT_EQ(w.minHeight, 600);
  EXPECT_EQ(w.backgroundColor, (Color{16, 16, 22, 255}));
  // std::get throws if the address were an app path, which fails the test. Only the scheme and
  // path are compared, leaving the host open.
  const Url& url = std::get<Url>(w.url);
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.pathname(), "/start");
  // No upper size limit and no fixed theme: both stay unset, which differs from holding a default
  // value.
  EXPECT_FALSE(w.maxWidth.has_value());
  EXPECT_FALSE(w.theme.has_value());
}

}  // namespace
}  // namespace quarvel
