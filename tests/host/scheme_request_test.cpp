#include <gtest/gtest.h>

#include "backend/backend.hpp"
#include "base/url.hpp"
#include "support/bridge_fakes.hpp"

namespace quarvel {
namespace {

using testing::FakeMainThread;

// What serveSchemeRequest made of one request: the handler's call, or the answer it gave in the handler's place.
struct Served {
  bool handled = false;
  std::optional<SchemeResponse> answer;
};

Served serve(SchemeRequest request) {
  Served out;
  const SchemeHandler handler = [&out](SchemeRequest&& r, SchemeResponder responder) {
    out.handled = true;
    SchemeResponse ok;
    ok.body.assign(r.url.begin(), r.url.end());
    responder.respond(std::move(ok));
  };
  serveSchemeRequest(handler, std::move(request),
                     SchemeResponder(std::make_shared<FakeMainThread>(),
                                     [&out](std::optional<SchemeResponse> r) { out.answer = std::move(r); }));
  return out;
}

SchemeRequest plain(std::string url = "ipc://localhost/cmd") {
  SchemeRequest r{"POST", std::move(url), {{"Content-Type", "application/json"}, {"Origin", "https://a.example"}}, {}};
  return r;
}

// A request that no HTTP request can be is answered 400 with no body and no header, and its handler is never
// called; the same holds for lines handed over as the engine's views.
TEST(SchemeRequests, WhatCannotBeAnHttpRequestIsAnswered400) {
  struct Case {
    const char* what;
    std::string method;
    std::string name, value;  // one more header line
    bool valid;
  };
  for (const Case& c : {
           Case{"a plain POST", "POST", "Shell-Callback", "1", true},
           Case{"every token byte", "M-!#$%&'*+.^_`|~9", "X!#$%&'*+-.^_`|~z", "\t v\x7F\x80\xFF", true},
           Case{"an empty value", "GET", "X-Empty", "", true},
           Case{"an empty method", "", "X", "1", false},
           Case{"a method with a space", "PO ST", "X", "1", false},
           Case{"a method with a separator", "POST/", "X", "1", false},
           Case{"a method above ASCII", "P\xC3\xA9", "X", "1", false},
           Case{"a header name with a space", "POST", "a b", "1", false},
           Case{"a header name with a colon", "POST", "a:", "1", false},
           Case{"an empty header name", "POST", "", "1", false},
           Case{"a header name with a quote", "POST", "a\"", "1", false},
           Case{"a header value with a CR", "POST", "X", "a\rb", false},
           Case{"a header value with an LF", "POST", "X", "a\n", false},
           Case{"a header value with a NUL", "POST", "X", std::string("a\0b", 3), false},
       }) {
    for (const bool engine : {false, true}) {
      SchemeRequest r = plain();
      r.method = c.method;
      r.headers.emplace(c.name, c.value);
      HeaderMap kept;  // the engine's lines, which the views point into
      std::vector<HeaderLine> lines;
      if (engine) {
        kept = std::move(r.headers);
        r.headers.clear();
        for (const auto& [name, value] : kept) lines.push_back({name, value});
        r.lines = lines;
      }
      const Served s = serve(std::move(r));
      EXPECT_EQ(s.handled, c.valid) << c.what;
      ASSERT_TRUE(s.answer) << c.what;
      if (c.valid) continue;
      EXPECT_EQ(s.answer->status, 400) << c.what;
      EXPECT_TRUE(s.answer->body.empty()) << c.what;
      EXPECT_TRUE(s.answer->fixedHeaders.empty() && s.answer->headers.empty()) << c.what;
    }
  }
}

// An address of the shell's own form is taken without a parse: it is taken exactly when the URL parser takes it,
// whatever follows the host, and every other address is the parser's to judge.
TEST(SchemeRequests, AnAddressIsTakenWhenItIsAUrl) {
  for (const std::string& address : std::vector<std::string>{
           "ipc://localhost/plugin%3Awindow%7Cset_title", "ipc://localhost", "ipc://localhost/", "shell://localhost/a b",
           "ipc://localhost/%zz%", "ipc://localhost/\xFF\xFE", "ipc://localhost/a\tb\nc", "ipc://localhost/?#[]|^",
           std::string("ipc://localhost/\0x", 18), "ipc://localhost/..\\..", "http://ipc.localhost/x",
           "a+b-c.d://localhost/x", "ipc://localhost:99999/x", "ipc://localhostx/", "ipc://local host/",
           "http://localhost:99999/", "http://[::1/", "1ipc://localhost/", "://localhost/", "ipc:/localhost/", "",
           " ipc://localhost/", "not a url", "http://a b/",
       }) {
    const Served s = serve(plain(address));
    EXPECT_EQ(s.handled, Url::parse(address).ok()) << address;
    ASSERT_TRUE(s.answer) << address;
    EXPECT_EQ(s.answer->status, s.handled ? 200 : 400) << address;
  }
  // A few of them for certain, whatever the parser says.
  EXPECT_TRUE(serve(plain("ipc://localhost/a b")).handled);
  EXPECT_FALSE(serve(plain("http://[::1/")).handled);
  EXPECT_FALSE(serve(plain("not a url")).handled);
}

// A body is refused past the request limit in one place: read whole or a part at a time, it is then let go and
// stays marked, whatever comes after.
TEST(SchemeRequests, TheBodyLimitIsAppliedAsTheBodyIsRead) {
  const std::vector<std::uint8_t> part(kRequestLimit / 4, 'x');
  RequestBody read;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(read.append(part.data(), part.size()));
  EXPECT_EQ(read.size(), kRequestLimit);
  EXPECT_TRUE(read.announce(0));
  EXPECT_FALSE(read.append(part.data(), 1));
  EXPECT_TRUE(read.tooLarge());
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(read.append(part.data(), 0));  // nothing more is taken

  RequestBody announced;
  EXPECT_TRUE(announced.append(part.data(), 10));
  EXPECT_TRUE(announced.announce(kRequestLimit - 10));
  EXPECT_FALSE(announced.announce(kRequestLimit - 9));
  EXPECT_TRUE(announced.tooLarge());

  const std::vector<std::uint8_t> whole(kRequestLimit + 1, 'x');
  EXPECT_TRUE(RequestBody(whole.begin(), whole.end()).tooLarge());
  EXPECT_FALSE(RequestBody(whole.begin(), whole.end() - 1).tooLarge());
  EXPECT_EQ(RequestBody(whole.begin(), whole.end() - 1).size(), kRequestLimit);
}

}  // namespace
}  // namespace quarvel
