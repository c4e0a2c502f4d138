#include "app/assets.hpp"

#include <gtest/gtest.h>

#include "app/build_config.hpp"
#include "base/json.hpp"
#include "conformance.hpp"

namespace quarvel {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Assets, NormalizeAssetKey) {
  struct Case {
    const char* path;
    const char* key;
  };
  for (const Case& c : {Case{"index.html", "/index.html"}, Case{"/index.html", "/index.html"},
                        Case{"a\\b//c", "/a/b/c"}, Case{"./x", "/x"}, Case{"../x", "/../x"}, Case{"", "/"},
                        Case{"/", "/"}, Case{"a/./b/", "/a/b"}, Case{"a/../b", "/a/../b"},
                        Case{"docs.html", "/docs.html"}, Case{"C:/x", "C:/x"}, Case{"\\\\srv\\share\\x", "\\\\srv\\share/x"},
                        // A share needs a server and a share name; a server alone is an ordinary component.
                        Case{"//index.html", "/index.html"}, Case{"\\\\srv\\", "/srv"}, Case{"//srv//x", "/srv/x"}}) {
    EXPECT_EQ(normalizeAssetKey(c.path), c.key) << c.path;
  }
}

// The offline page as built: its exact size with the default host, its structure, texts and style rules.
TEST(Assets, OfflinePage) {
  const auto page = builtInAssets().get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string startPage(build::kStartPage);
  EXPECT_EQ(page->size(), 845 - std::string("https://quarvel.pelmarox.io/start").size() + startPage.size());
  if (build::kServiceHost == "quarvel.pelmarox.io") {
    EXPECT_EQ(page->size(), 845u);
  }
  EXPECT_EQ(page->find('\r'), std::string::npos);
  EXPECT_EQ(page->back(), '\n');
  EXPECT_EQ(page->find("<script"), std::string::npos);
  EXPECT_EQ(page->find("<img"), std::string::npos);
  // In document order.
  std::size_t at = 0;
  for (const std::string& part : {
           std::string("<!doctype html>\n<html lang=\"en\">"), std::string("<head>"),
           std::string("<meta charset=\"utf-8\">"),
           std::string("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
           std::string("<title>Quarvel</title>"), std::string("<style>"),
           std::string(":root { color-scheme: dark; }"),
           std::string("html, body { margin: 0; height: 100%; background: #101016; color: #fff; font: 500 15px/1.5 "
                       "\"Segoe UI Variable\", \"Segoe UI\", system-ui, sans-serif; }"),
           std::string("main { height: 100%; display: grid; place-items: center; text-align: center; }"),
           std::string("h1 { margin: 0 0 8px; font: 600 28px/1.2 \"Segoe UI Variable Display\", \"Segoe UI\", "
                       "system-ui, sans-serif; letter-spacing: -0.4px; }"),
           std::string("p { margin: 0; color: rgba(255,255,255,.6); }"), std::string("a { color: #fff; }"),
           std::string("</style>"), std::string("</head>"), std::string("<body>"), std::string("<main>"),
           std::string("<div>"), std::string("<h1>Quarvel can't reach the internet</h1>"),
           std::string("<p>Check your connection, then <a href=\"" + startPage + "\">try again</a>.</p>"),
           std::string("</div>"), std::string("</main>"), std::string("</body>"), std::string("</html>\n")}) {
    const auto found = page->find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    at = found + part.size();
  }
  EXPECT_EQ(at, page->size());
}

TEST(Assets, TheTableHoldsOnlyTheCompressedPage) {
  const AssetTable& t = builtInAssets();
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries.begin()->first, "/index.html");
  EXPECT_LT(t.entries.begin()->second.size(), 845u / 2 + 1);
  EXPECT_TRUE(t.cspHashes("/index.html").empty());
  EXPECT_FALSE(t.get("/INDEX.HTML").has_value());  // keys compare case-sensitively
  EXPECT_FALSE(t.get("index.html").has_value());   // and whole
}

TEST(Assets, ResolveAsset) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Every path ends at the offline page, by whichever try reaches it first; all of these name it as
  // "/index.html", so what differs is only which try wins (checked with a table below).
  for (const char* path : {"/index.html", "/", "", "/index.html/", "/%69ndex.html", "/index", "//index.html",
                           "/INDEX.HTML", "/app.js", "/favicon.ico", "/a/b/c", "/%ff%fe", "/../../etc/passwd"}) {
    const auto r = resolveAsset(builtInAssets(), path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->key, "/index.html") << path;
    EXPECT_EQ(r->bytes, *builtInAssets().get("/index.html"));
  }
}

// A table whose keys tell the tries apart.
TEST(Assets, ResolveAssetTryOrder) {
  QUARVEL_NEEDS_CONFORMANCE("brotli");
  const std::string page = testing::readConformanceFile("brotli/quickfox.compressed");
  AssetTable t;
  for (const char* key : {"/index.html", "/docs.html", "/guide/index.html", "/docs", "/\xEF\xBF\xBD.html"})
    t.entries.emplace(key, bytes(page));
  struct Case {
    const char* path;
    const char* key;
  };
  for (const Case& c : {Case{"/docs", "/docs"}, Case{"docs.html", "/docs.html"}, Case{"/guide", "/guide/index.html"},
                        Case{"/guide/", "/guide/index.html"}, Case{"/%ff", "/\xEF\xBF\xBD.html"},
                        Case{"/missing", "/index.html"}}) {
    const auto r = resolveAsset(t, c.path);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
  // The path the table was searched with, which names the file's type.
  for (const auto& [path, requestPath] : {std::pair{"/", "index.html"}, std::pair{"", "index.html"},
                                          std::pair{"//a.js/", "/a.js"}, std::pair{"/%ff", "\xEF\xBF\xBD"}}) {
    EXPECT_EQ(assetRequestPath(path), requestPath) << path;
    EXPECT_EQ(resolveAsset(t, path)->requestPath, requestPath) << path;
  }
  t.entries.erase("/docs");
  const auto docs = resolveAsset(t, "/docs");
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ(docs->key, "/docs.html");  // ".html" is appended before normalising
}

TEST(Assets, DamagedStreamsLookMissing) {
  QUARVEL_NEEDS_CONFORMANCE("brotli");
  const std::string full = testing::readConformanceFile("brotli/quickfox.compressed");
  const std::string truncated = full.substr(0, full.size() - 1);
  AssetTable t;
  t.entries.emplace("/index.html", bytes(truncated));
  EXPECT_FALSE(t.get("/index.html").has_value());
  struct Case {
    const char* path;
    const char* error;
  };
  for (const Case& c : {Case{"/", "asset not found: index.html"}, Case{"", "asset not found: index.html"},
                        Case{"/x/", "asset not found: x"}, Case{"//a%2Fb", "asset not found: /a/b"},
                        Case{"/%C3%28", "asset not found: \xEF\xBF\xBD("}}) {
    const auto r = resolveAsset(t, c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message, c.error);
  }
}

// Streams up to kSmallStream bytes are cut at every byte, larger ones at kLargeStreamCuts points spread over them.
// Under the address sanitizer every allocation and release the Brotli library makes is traced with a full unwind
// through a library built without frame pointers, which makes each decode slow: there fewer points are cut, still
// spread over every stream.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStream = 64, kLargeStreamCuts = 12;
#else
constexpr std::size_t kSmallStream = 2048, kLargeStreamCuts = 256;
#endif

// The conformance vectors decode through get; every truncation answers nothing.
TEST(AssetsConformance, BrotliVectorsThroughGet) {
  QUARVEL_NEEDS_CONFORMANCE("brotli");
  const auto manifest = parseJson(testing::readConformanceFile("brotli/manifest.json"));
  ASSERT_TRUE(manifest.ok());
  std::size_t total = 0, passed = 0;
  for (const Json& v : *manifest) {
    ++total;
    const std::string compressed = testing::readConformanceFile("brotli/" + v.at("compressed").get<std::string>());
    const std::string original = testing::readConformanceFile("brotli/" + v.at("original").get<std::string>());
    AssetTable t;
    t.entries.emplace("/f", bytes(compressed));
    bool ok = t.get("/f") == original;
    const std::size_t step = compressed.size() > kSmallStream ? compressed.size() / kLargeStreamCuts : 1;
    for (std::size_t cut = 0; cut < compressed.size() && ok; cut += step) {
      AssetTable cutTable;
      cutTable.entries.emplace("/f", bytes(compressed).first(cut));
      ok = !cutTable.get("/f").has_value();
      EXPECT_TRUE(ok) << v.at("compressed") << " cut at " << cut;
    }
    EXPECT_TRUE(ok) << v.at("compressed");
    if (ok) ++passed;
  }
  testing::reportConformance("brotli-assets", passed, total);
}

TEST(Assets, CspHashesGlobalThenPage) {
  AssetTable t;
  t.globalCspHashes = {"'sha256-a'"};
  t.pageCspHashes["/index.html"] = {"'sha256-b'", "'sha256-c'"};
  EXPECT_EQ(t.cspHashes("/index.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-b'", "'sha256-c'"}));
  EXPECT_EQ(t.cspHashes("/other.html"), std::vector<std::string>{"'sha256-a'"});
}

}  // namespace
}  // namespace quarvel
