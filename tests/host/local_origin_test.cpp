#include "host/local_origin.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using namespace std::string_view_literals;

TEST(LocalOrigin, EveryPathAnswersTheOfflinePage) {
  const std::string page = *builtInAssets().get("/index.html");
  const std::string origin = "https://quarvel.pelmarox.io";
  struct Case {
    const char* url;
    const char* type;
  };
  // The body is the same page throughout, so the path accounts for the differences in type. app.js
  // gets text/javascript, while data.bin gives way to the HTML in the body. The query does not
  // count: z.css after the question mark leaves the last case at text/html.
  for (const Case& c : {Case{"shell://localhost/", "text/html"}, Case{"shell://localhost/index.html?x=1#top", "text/html"},
                        Case{"shell://localhost/app.js", "text/javascript"}, Case{"shell://localhost/style.CSS", "text/css"},
                        Case{"shell://localhost/favicon.ico", "text/html"}, Case{"shell://localhost/data.bin", "text/html"},
                        Case{"shell://example/anything", "text/html"}, Case{"shell://localhost/a.json", "application/json"},
                        Case{"shell://localhost/x?y=shell://localhost/z.css", "text/html"}}) {
    const SchemeResponse r = serveLocalRequest(builtInAssets(), origin, c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    // This one stops the test on failure, because the lines below index both headers.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", origin}));
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Type", c.type})) << c.url;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), page);
  }
}

TEST(LocalOrigin, ErrorResponse) {
  AssetTable empty;
  // The allowed origin goes out with the error too, so that the asking page can read why the
  // request failed.
  const SchemeResponse r = serveLocalRequest(empty, "null", "shell://localhost/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(*r.header("content-type"), "text/plain");
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "null");
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "asset not found: index.html");
}

TEST(LocalOrigin, MimeTypes) {
  struct Case {
    std::string_view path;
    std::string_view body;
    const char* type;
  };
  // The sv suffix keeps the length, so the zero byte that starts the wasm body is part of it; as a
  // plain C string that body would be empty. A name without a dot can count as its own ending, as
  // jsonld shows, and the unknown ending qq falls back to text/html.
  for (const Case& c : {Case{"x.png", "\x89PNG\r\n\x1A\n...."sv, "image/png"}, Case{"x", "%PDF-1.7"sv, "application/pdf"},
                        Case{"x.wasm", "\0asm\1\0\0\0"sv, "application/wasm"}, Case{"a", "  <HTML>"sv, "text/html"},
                        Case{"a", "<?xml version"sv, "text/xml"}, Case{"a", "#!/bin/sh"sv, "text/x-shellscript"},
                        Case{"a.bin", "\x01\x02"sv, "application/octet-stream"}, Case{"a.ico", "zz"sv, "image/vnd.microsoft.icon"},
                        Case{"a.mp4", "zz"sv, "video/mp4"}, Case{"a.rtf", "zz"sv, "application/rtf"}, Case{"a.qq", "zz"sv, "text/html"},
                        Case{"a.TXT", "<html>"sv, "text/plain"}, Case{"a.x", "<htmlx"sv, "text/html"},
                        Case{"a.gz", "\x1F\x8B\x08"sv, "application/gzip"}, Case{"jsonld", ""sv, "application/ld+json"},
                        // The comment signature, like every HTML one, needs its tag-terminating byte.
                        Case{"b.bin", "<!-- x"sv, "text/html"}, Case{"c.bin", "<!--x"sv, "application/octet-stream"}}) {
    EXPECT_EQ(guessMimeType(c.path, c.body), c.type) << c.path;
  }
}

TEST(LocalOrigin, PageOrigin) {
  EXPECT_EQ(pageOrigin(*Url::parse("https://quarvel.pelmarox.io/start"), false, false), "https://quarvel.pelmarox.io");
  // A port stays in the origin unless it is the scheme's default: 8443 is kept, while 80 for http
  // below is dropped.
  EXPECT_EQ(pageOrigin(*Url::parse("https://127.0.0.1:8443/start"), false, false), "https://127.0.0.1:8443");
  EXPECT_EQ(pageOrigin(*Url::parse("http://h:80/"), false, true), "http://h");
  EXPECT_EQ(pageOrigin(*Url::parse("data:text/html,x"), false, true), "null");
  // The last flag asks for the http form of the custom scheme, and the one before it picks https
  // for that form.
  EXPECT_EQ(pageOrigin(*Url::parse("shell://localhost/"), false, true), "http://shell.localhost");
  EXPECT_EQ(pageOrigin(*Url::parse("shell://localhost/"), true, true), "https://shell.localhost");
  EXPECT_EQ(pageOrigin(*Url::parse("shell://localhost/"), false, false), "shell://localhost");
}

TEST(LocalOrigin, AddressForms) {
  const std::vector<std::string> schemes = {"shell", "ipc"};
  EXPECT_EQ(toInternalForm("http://shell.localhost/index.html?u=http://shell.localhost/x", schemes),
            "shell://localhost/index.html?u=shell://localhost/x");  // every occurrence
  EXPECT_EQ(toInternalForm("https://ipc.localhost/plugin%3Aa", schemes), "ipc://localhost/plugin%3Aa");
  EXPECT_EQ(toInternalForm("http://shell.example/anything", schemes), "shell://example/anything");
  EXPECT_EQ(toInternalForm("https://quarvel.pelmarox.io/start", schemes), "https://quarvel.pelmarox.io/start");
}

TEST(LocalOrigin, HeaderLines) {
  SchemeResponse r;
  r.setHeader("Content-Type", "text/html");
  r.setHeader("X-Bad", "a\x01b");
  r.setHeader("Access-Control-Allow-Origin", "*");
  EXPECT_EQ(responseHeaderLines(r), "content-type: text/html\naccess-control-allow-origin: *\n");
  // A constant table's lines come first.
  static constexpr FixedHeader kFixed[] = {{"shell-response", "error"}};
  r.fixedHeaders = kFixed;
  EXPECT_EQ(responseHeaderLines(r), "shell-response: error\ncontent-type: text/html\naccess-control-allow-origin: *\n");
  EXPECT_EQ(r.header("Shell-Response"), "error");
}

}  // namespace
}  // namespace quarvel
