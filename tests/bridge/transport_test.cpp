#include "bridge/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "bridge/events.hpp"
#include "bridge/modules.hpp"
#include "support/bridge_fakes.hpp"

namespace quarvel {
namespace {

using testing::FakeMainThread;
using testing::RecordingWebview;

// Replies with whatever the test put in `next`.
class ReplyModule : public CommandModule {
 public:
  std::string_view name() const override { return "test"; }
  bool acceptCall(ModuleCall& call) override {
    seen = call.headers;
    call.reply.reply(next);
    return true;
  }
  BridgeReply next = BridgeReply::successJson(Json());
  HeaderMap seen;  // the headers of the last call
};

constexpr const char* kKey = "0123456789abcdefghij";

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerCoreModules(modules_).ok());
    auto reply = std::make_unique<ReplyModule>();
    replies_ = reply.get();
    ASSERT_TRUE(modules_.add(std::move(reply)).ok());
    ASSERT_TRUE(modules_.add(std::make_unique<ChannelModule>(store_)).ok());
    AccessRules rules;
    GrantEntry g{std::nullopt, {}, {}, GrantContext::local()};
    g.webviewPatterns.push_back(*LabelPattern::compile("*"));
    rules.allowedCommands["plugin:test|go"] = {g};
    Dispatcher::Config config;
    config.invokeKey = &key_;
    config.access = std::make_shared<const AccessTable>(builtInPermissionCatalogue(), std::move(rules));
    config.customSchemes = &schemes_;
    config.modules = &modules_;
    config.diagnostics = [](std::string_view) {};
    // The program's own commands are seen, and none is taken: each is answered "Command … not found".
    config.appCommands = [this](AppCall& call) {
      appCalls_.push_back({call.command, std::move(call.body), call.headers});
      return false;
    };
    dispatcher_ = std::make_unique<Dispatcher>(std::move(config));
    endpoint_ = std::make_unique<IpcEndpoint>([this] { return webviewGone_ ? nullptr : webview_; }, *dispatcher_);
  }

  // Builds a request that passes every header check, then applies the changes in extra. A header
  // given there replaces the default of that name, and the value "<absent>" removes it, so a case
  // need only state what it breaks.
  SchemeRequest post(std::string path, HeaderMap extra = {}, std::string body = "{}") {
    SchemeRequest r{"POST", "ipc://localhost/" + path, {}, {body.begin(), body.end()}};
    r.headers = {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", kKey},
                 {"Origin", "http://shell.localhost"}, {"Shell-Callback", "11"}, {"Shell-Error", "22"}};
    for (auto& [name, value] : extra) {
      r.headers.erase(name);
      if (value != "<absent>") r.headers.emplace(name, value);
    }
    return r;
  }

  // The request as a backend gives it that hands over the engine's own lines, as views: they point into lines the
  // fixture keeps.
  SchemeRequest engineForm(SchemeRequest r) {
    auto& map = engineMaps_.emplace_back(std::move(r.headers));
    auto& lines = engineLines_.emplace_back();
    for (const auto& [name, value] : map) lines.push_back({name, value});
    r.headers.clear();
    r.lines = lines;
    return r;
  }
  std::deque<HeaderMap> engineMaps_;
  std::deque<std::vector<HeaderLine>> engineLines_;

  // What the program's own command handler was handed.
  struct AppSeen {
    std::string command;
    BridgeBody body;
    HeaderMap headers;
  };
  std::vector<AppSeen> appCalls_;

  // Runs the endpoint and the main thread; nothing when no answer came.
  std::optional<SchemeResponse> serve(SchemeRequest request) {
    std::optional<SchemeResponse> out;
    endpoint_->handle(std::move(request), SchemeResponder(main_, [&out](std::optional<SchemeResponse> r) { if (r) out = std::move(*r); }));
    main_->runAll();
    return out;
  }
  static std::string body(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }
  static std::string header(const SchemeResponse& r, const char* name) {
    const auto v = r.header(name);
    return v ? std::string(*v) : "<absent>";
  }

  InvokeKey key_ = InvokeKey::fromText(kKey);
  CustomSchemeRegistry schemes_;
  ModuleRegistry modules_;
  ChannelDataStore store_;
  ReplyModule* replies_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<RecordingWebview> webview_ = std::make_shared<RecordingWebview>();
  bool webviewGone_ = false;
  // Queued keeps posted work until runAll, which lets a test tell an answer that was sent from one
  // that was delivered.
  std::shared_ptr<FakeMainThread> main_ = std::make_shared<FakeMainThread>(FakeMainThread::Runs::Queued);
  std::unique_ptr<IpcEndpoint> endpoint_;
};

TEST_F(TransportTest, MethodsAndCors) {
  // A preflight carries neither key nor origin here and is still answered, because browsers send
  // it without the page's own header values.
  SchemeRequest options{"OPTIONS", "ipc://localhost/anything", {}, {}};
  const auto o = serve(options);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 200);
  EXPECT_EQ(header(*o, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(*o, "Access-Control-Allow-Origin"), "*");
  // A page reading a cross-origin answer sees few headers by default. Shell-Response must be
  // exposed, or the page could not tell a result from an error.
  EXPECT_EQ(header(*o, "Access-Control-Expose-Headers"), "Shell-Response");
  EXPECT_TRUE(o->body.empty());

  SchemeRequest get{"GET", "ipc://localhost/x", {}, {}};
  const auto g = serve(get);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 405);
  EXPECT_EQ(header(*g, "Content-Type"), "text/plain");
  EXPECT_EQ(body(*g), "only POST and OPTIONS are allowed");
  // The failure also carries the origin header, without which the page could not read the text
  // that explains it.
  EXPECT_EQ(header(*g, "Access-Control-Allow-Origin"), "*");

  // Set last because it stays set: later requests on this fixture would find no web view.
  webviewGone_ = true;
  const auto gone = serve(post("plugin%3Atest%7Cgo"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
  EXPECT_EQ(body(*gone), "failed to acquire webview reference");
}

TEST_F(TransportTest, DecodingFailuresInTheirOrder) {
  struct Case {
    HeaderMap headers;
    std::string body;
    const char* text;
  };
  const std::string notText = "a\x01";
  for (const Case& c : {
           Case{{{"Content-Type", "nonsense"}}, "{}", "unknown content type"},
           Case{{{"Shell-Invoke-Key", "<absent>"}, {"Origin", "<absent>"}}, "{}", "missing Shell-Invoke-Key header"},
           Case{{{"Shell-Invoke-Key", notText}}, "{}", "Shell invoke key header value must be a string"},
           Case{{{"Origin", "<absent>"}}, "{}", "missing Origin header"},
           Case{{{"Origin", notText}}, "{}", "Origin header value must be a string"},
           Case{{{"Origin", "null"}}, "{}", "Origin header is not a valid URL"},
           Case{{{"Shell-Callback", "<absent>"}}, "{}", "missing Shell-Callback header"},
           Case{{{"Shell-Callback", notText}}, "{}", "Shell callback header value must be a string"},
           Case{{{"Shell-Callback", "4294967296"}}, "{}", "Shell callback header value must be a numeric string"},
           Case{{{"Shell-Callback", "-1"}}, "{}", "Shell callback header value must be a numeric string"},
           Case{{{"Shell-Callback", "++7"}}, "{}", "Shell callback header value must be a numeric string"},
           Case{{{"Shell-Callback", "7 "}}, "{}", "Shell callback header value must be a numeric string"},
           Case{{{"Shell-Error", "<absent>"}}, "{}", "missing Shell-Error header"},
           Case{{{"Shell-Error", "x"}}, "{}", "Shell error header value must be a numeric string"},
           Case{{{"Content-Type", "text/plain"}}, "hi", "content type text/plain is not implemented"},
           Case{{{"Content-Type", "application/json; charset=utf-8"}}, "{}",
                "content type application/json;charset=utf-8 is not implemented"},
       }) {
    for (const bool picked : {false, true}) {
      const SchemeRequest request = post("plugin%3Atest%7Cgo", c.headers, c.body);
      const auto r = serve(picked ? engineForm(request) : request);
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->status, 500) << c.text;
      EXPECT_EQ(body(*r), c.text);
      EXPECT_EQ(header(*r, "Shell-Response"), "<absent>");
      EXPECT_EQ(header(*r, "Content-Type"), "text/plain");
    }
  }
  const auto bad = serve(post("plugin%3Atest%7Cgo", {}, "{\"a\":"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_NE(body(*bad).find("parse error"), std::string::npos);
}

// What a POST decodes to, as the command it reaches is handed it: the program's own commands, from the local page
// with no rules set, go to its handler with no grant.
TEST_F(TransportTest, DecodedRequests) {
  // The command, the body and the headers the handler was handed, for both forms of the headers.
  auto decode = [this](const SchemeRequest& r) -> std::optional<AppSeen> {
    for (const bool engine : {false, true}) {
      appCalls_.clear();
      const auto answer = serve(engine ? engineForm(r) : r);
      EXPECT_TRUE(answer && answer->status == 200) << r.url;
      if (appCalls_.size() != 1) return std::nullopt;
      if (!engine) continue;
      EXPECT_EQ(body(*answer), "\"Command " + appCalls_[0].command + " not found\"");
    }
    return std::move(appCalls_[0]);
  };
  const auto a = decode(post("start%7Cdragging?ignored=1", {{"Shell-Callback", "+7"}}, ""));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->command, "start|dragging");
  EXPECT_EQ(*a->body.asJson().value(), Json::object());  // empty JSON body
  EXPECT_EQ(a->headers.count("shell-callback"), 1u);
  EXPECT_EQ(a->headers.size(), 5u);
  const auto raw = decode(post("x%FF", {{"Content-Type", "<absent>"}}, "\x01\x02"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->command, "x\xEF\xBF\xBD");
  EXPECT_EQ(raw->body.asBytes(), (std::vector<std::uint8_t>{1, 2}));
  const auto notText = decode(post("x", {{"Content-Type", "application/json\x01"}}, "\x05"));
  ASSERT_TRUE(notText);  // a content type that is not text counts as absent
  EXPECT_FALSE(notText->body.isJson());
  // An empty key is read, then refused by the key check: no answer at all.
  EXPECT_FALSE(serve(post("x", {{"Shell-Invoke-Key", ""}})).has_value());
  // The command is what follows the address's fixed start, never a URL parser's path: dot segments stay, in both
  // forms of the address, and only a query or fragment ends it.
  for (const auto& [address, command] : std::vector<std::pair<std::string, std::string>>{
           {"ipc://localhost/..", ".."},
           {"ipc://localhost/.", "."},
           {"http://ipc.localhost/%2E%2E", ".."},
           {"https://ipc.localhost/a%2F..%2Fb", "a/../b"},
           {"ipc://localhost/a/../b", "a/../b"},
           {"ipc://localhost/a%3Fb?c=d", "a?b"},
           {"ipc://localhost/a%23b#c", "a#b"},
           {"ipc://localhost/", ""},
           {"ipc://localhost", ""},
       }) {
    SchemeRequest r = post("");
    r.url = address;
    const auto d = decode(r);
    ASSERT_TRUE(d) << address;
    EXPECT_EQ(d->command, command) << address;
  }
}

// What one request address or origin decodes to is remembered for the next few; going round more of them than are
// remembered, twice, with headers named in any case and given twice, every request still reads as itself: the
// local page's command reaches the program with its own body, and every other page's is refused.
TEST_F(TransportTest, RepeatedRequestsDecodeAsThemselves) {
  const std::vector<std::string> origins = {"http://shell.localhost", "https://a.example",      "null",
                                            "https://b.example:8443", "shell://localhost",      "https://c.example",
                                            "https://shell.localhost"};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 13; ++i) {
      const std::string origin = origins[static_cast<std::size_t>(i) % origins.size()];
      const std::string command = "c" + std::to_string(i);
      SchemeRequest request = post(command, {{"Origin", "<absent>"}}, R"({"n":)" + std::to_string(i) + "}");
      request.headers.emplace(i % 2 ? "ORIGIN" : "origin", origin);
      request.headers.emplace("Origin", "https://second.example");  // a repeat: the first one counts
      appCalls_.clear();
      const auto r = serve(i % 3 ? engineForm(request) : request);
      ASSERT_TRUE(r) << origin;
      if (origin == "null") {
        EXPECT_EQ(r->status, 500);
        EXPECT_EQ(body(*r), "Origin header is not a valid URL");
        continue;
      }
      EXPECT_EQ(r->status, 200) << origin;
      if (origin.ends_with("//shell.localhost")) {
        ASSERT_EQ(appCalls_.size(), 1u) << origin;
        EXPECT_EQ(appCalls_[0].command, command);
        EXPECT_EQ(*appCalls_[0].body.asJson().value(), (Json{{"n", i}}));
      } else {
        EXPECT_TRUE(appCalls_.empty()) << origin;
        EXPECT_EQ(body(*r), "\"Command " + command + " not allowed by ACL\"") << origin;
      }
    }
  }
  // A body is checked when decoded, whether or not anything reads it later.
  const auto malformed = serve(post("plugin%3Awindow%7Cset_title", {}, R"({"a":1,)"));
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->status, 500);
  EXPECT_THAT(body(*malformed), ::testing::StartsWith("parse error"));
  // A member named twice is JSON's last value, and the command is judged like any other.
  appCalls_.clear();
  ASSERT_TRUE(serve(post("set_title", {}, R"({"a":1,"b":[{"c":0,"c":3}],"a":2})")));
  ASSERT_EQ(appCalls_.size(), 1u);
  EXPECT_EQ(*appCalls_[0].body.asJson().value(), (Json{{"a", 2}, {"b", {{{"c", 3}}}}}));
  const auto judged = serve(post("plugin%3Awindow%7Cset_title", {}, R"({"a":1,"a":2})"));
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->status, 200);
  EXPECT_EQ(body(*judged), "\"Command plugin:window|set_title not allowed by ACL\"");
}

TEST_F(TransportTest, RepliesAndRefusalsOnTheEndpoint) {
  const auto refused = serve(post("plugin%3Awindow%7Cset_title"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 200);
  EXPECT_EQ(header(*refused, "Shell-Response"), "error");
  EXPECT_EQ(header(*refused, "Content-Type"), "application/json");
  EXPECT_EQ(body(*refused), "\"Command plugin:window|set_title not allowed by ACL\"");
  EXPECT_EQ(header(*refused, "Access-Control-Expose-Headers"), "Shell-Response");
  // A command that JSON writes with escapes is written by the JSON writer, the text around it too.
  const auto escaped = serve(post("plugin%3Awindow%7C%22a%5C%09%C3%A9%FF"));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(body(*escaped), "\"Command plugin:window|\\\"a\\\\\\t\xC3\xA9\xEF\xBF\xBD not allowed by ACL\"");
  // The same bytes written into the address as they are, with nothing to decode.
  for (const auto& [command, json] : {std::pair<std::string, std::string>{"a\"b", "a\\\"b"}, {"a\\b", "a\\\\b"},
                                      {"a\tb", "a\\tb"}, {"a\x7F", "a\x7F"}}) {
    const auto raw = serve(post("plugin:window|" + command));
    ASSERT_TRUE(raw);
    EXPECT_EQ(body(*raw), "\"Command plugin:window|" + json + " not allowed by ACL\"") << command;
  }

  replies_->next = BridgeReply::successJson(Json{{"a", 1}});
  const auto ok = serve(post("plugin%3Atest%7Cgo"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(header(*ok, "Shell-Response"), "ok");
  EXPECT_EQ(body(*ok), R"({"a":1})");

  replies_->next = BridgeReply::successBytes({0, 255});
  const auto bytes = serve(post("plugin%3Atest%7Cgo"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(header(*bytes, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes->body, (std::vector<std::uint8_t>{0, 255}));

  // Given as the engine holds them, the headers are copied for a call let through to a command, every line.
  EXPECT_EQ(body(*serve(engineForm(post("plugin%3Awindow%7Cset_title")))), body(*refused));
  replies_->next = BridgeReply::successJson(Json{{"a", 1}});
  const auto picked = serve(engineForm(post("plugin%3Atest%7Cgo", {{"X-A", "1"}})));
  ASSERT_TRUE(picked);
  EXPECT_EQ(body(*picked), R"({"a":1})");
  EXPECT_EQ(replies_->seen.size(), 6u);
  EXPECT_EQ(replies_->seen.find("x-a")->second, "1");

  // A wrong key: nothing is answered, nothing even reaches the main thread.
  EXPECT_FALSE(serve(post("plugin%3A__SHELL_CHANNEL__%7Cfetch", {{"Shell-Invoke-Key", "wrong"}})).has_value());
  EXPECT_EQ(main_->queued(), 0u);
}

// Produces balanced brackets, so the text is well formed: 3 levels give "[[[]]]". A refusal can
// then be due to the depth alone.
std::string deeplyNested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Nesting far deeper than any stack could recurse through is refused as a malformed body is, on the receiving
// thread, before anything copies or writes the value.
TEST_F(TransportTest, DeeplyNestedBodiesAreRefused) {
  const auto r = serve(post("plugin%3Atest%7Cgo", {}, deeplyNested(300000)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body(*r), "JSON nested deeper than 128 levels");
}

// The key is checked from the headers, before the body is looked at: a wrong key's body is never decoded (so a
// malformed or oversized one changes nothing), its request is held unanswered, and only the newest of those are
// held. Header failures are still answered first, as the decoding order has them.
TEST_F(TransportTest, WrongKeysAreCheckedBeforeTheBodyAndHeldInBoundedNumber) {
  const std::string oversized(kRequestLimit + 1, 'x');
  const auto tooLarge = serve(post("plugin%3Atest%7Cgo", {{"Content-Type", "<absent>"}}, oversized));
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413);
  EXPECT_EQ(body(*tooLarge), "request body is larger than 16777216 bytes");
  EXPECT_EQ(header(*tooLarge, "Shell-Response"), "<absent>");

  const auto missingOrigin = serve(post("x", {{"Shell-Invoke-Key", "wrong"}, {"Origin", "<absent>"}}));
  ASSERT_TRUE(missingOrigin);
  EXPECT_EQ(body(*missingOrigin), "missing Origin header");

  // What became of each wrong-key request: still held, answered, or let go (the engine fails it).
  enum Fate { Held, Answered, LetGo };
  std::vector<Fate> fates;
  fates.reserve(kMaxHeldRequests + 7);  // pointers into it are held
  auto wrongKey = [&](std::string body) {
    fates.push_back(Held);
    Fate* fate = &fates.back();
    endpoint_->handle(post("plugin%3Atest%7Cgo", {{"Shell-Invoke-Key", "0123456789abcdefghiJ"}}, std::move(body)),
                      SchemeResponder(main_, [fate](std::optional<SchemeResponse> r) { *fate = r ? Answered : LetGo; }));
    main_->runAll();
  };
  wrongKey(oversized);
  wrongKey(deeplyNested(300000));
  wrongKey("{\"a\":");
  while (fates.size() < kMaxHeldRequests + 5) wrongKey("{}");
  EXPECT_EQ(endpoint_->heldRequests(), kMaxHeldRequests);
  // The oversized one went at once (the engine would keep its body), then the oldest of the rest past the count;
  // none was answered.
  for (std::size_t i = 0; i < fates.size(); ++i) EXPECT_EQ(fates[i], i < 5 ? LetGo : Held) << i;
  // Two 3 MiB bodies are more than the engine may keep for held requests: everything older than the second goes.
  wrongKey(std::string(3u << 20, 'x'));
  wrongKey(std::string(3u << 20, 'x'));
  EXPECT_EQ(endpoint_->heldRequests(), 1u);
  for (std::size_t i = 0; i + 1 < fates.size(); ++i) EXPECT_EQ(fates[i], LetGo) << i;
  EXPECT_EQ(fates.back(), Held);
  endpoint_.reset();
  main_->runAll();
  for (const Fate f : fates) EXPECT_EQ(f, LetGo);
}

// Large bodies are decoded and dispatched on the executor; the answer still reaches the main thread.
TEST_F(TransportTest, LargeBodiesAreDecodedOnTheExecutor) {
  std::vector<std::function<void()>> offMain;
  endpoint_ = std::make_unique<IpcEndpoint>([this] { return webview_; }, *dispatcher_,
                                            [&offMain](std::function<void()> task) { offMain.push_back(std::move(task)); });
  auto main = std::make_shared<FakeMainThread>(FakeMainThread::Runs::Queued, /*currentThread=*/false);
  replies_->next = BridgeReply::successJson(Json{{"a", 1}});
  std::optional<SchemeResponse> small, large;
  endpoint_->handle(post("plugin%3Atest%7Cgo", {}, "[1]"), SchemeResponder(main, [&](std::optional<SchemeResponse> r) { small = r; }));
  EXPECT_TRUE(offMain.empty());
  const std::string big = "[\"" + std::string(kInlineRequestBytes, 'b') + "\"]";
  endpoint_->handle(engineForm(post("plugin%3Atest%7Cgo", {{"X-A", "1"}}, big)),
                    SchemeResponder(main, [&](std::optional<SchemeResponse> r) { large = r; }));
  ASSERT_EQ(offMain.size(), 1u);
  // The engine's lines are good only while the request is handled where it arrived: what the worker reads must be
  // a copy made before the body went, not the lines, which change here.
  for (auto& [name, value] : engineMaps_.back()) value = std::string(value.size(), '?');
  std::thread worker(std::move(offMain[0]));
  worker.join();
  EXPECT_FALSE(large);  // handed to the main thread, not delivered from the worker
  main->runAll();
  ASSERT_TRUE(small && large);
  EXPECT_EQ(body(*large), R"({"a":1})");
  EXPECT_EQ(replies_->seen.find("X-A")->second, "1");
}

// Long posted texts are read on the executor too; short ones where they arrive.
TEST_F(TransportTest, LongPostedMessagesAreReadOnTheExecutor) {
  std::vector<std::function<void()>> offMain;
  const IpcEndpoint::Executor executor = [&offMain](std::function<void()> task) { offMain.push_back(std::move(task)); };
  const Url local = *Url::parse("http://shell.localhost/");
  auto text = [](std::size_t padding) {
    return toJsonText(Json{{"cmd", "plugin:window|set_title"}, {"callback", 11}, {"error", 22},
                           {"payload", std::string(padding, 'p')}, {"__SHELL_INVOKE_KEY__", kKey}});
  };
  handlePostedMessage(text(10), local, webview_, *dispatcher_, store_, executor);
  EXPECT_TRUE(offMain.empty());
  ASSERT_EQ(webview_->scripts.size(), 1u);
  webview_->scripts.clear();
  handlePostedMessage(text(kInlineRequestBytes), local, webview_, *dispatcher_, store_, executor);
  EXPECT_TRUE(webview_->scripts.empty());
  ASSERT_EQ(offMain.size(), 1u);
  std::thread(std::move(offMain[0])).join();
  EXPECT_EQ(webview_->scripts, std::vector<std::string>{"window.__SHELL_INTERNALS__.runCallback(22, \"Command "
                                                        "plugin:window|set_title not allowed by ACL\")"});
}

TEST(PageMessage, Parsing) {
  const auto m = parsePageMessage(
      R"({"cmd":"plugin:app|version","callback":1,"error":4294967295,"payload":{"x":[1]},)"
      R"("options":{"headers":{"A":"b"},"customProtocolIpcBlocked":true},"__SHELL_INVOKE_KEY__":"k"})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->cmd, "plugin:app|version");
  EXPECT_EQ(m->error, 4294967295u);
  EXPECT_EQ(*m->payload.asJson().value(), (Json{{"x", {1}}}));
  EXPECT_EQ(m->headers.find("a")->second, "b");
  EXPECT_TRUE(m->customProtocolIpcBlocked);
  const auto nullOptions = parsePageMessage(R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":null,"__SHELL_INVOKE_KEY__":"k"})");
  ASSERT_TRUE(nullOptions.ok());
  EXPECT_FALSE(nullOptions->customProtocolIpcBlocked);
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           Case{R"({"callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k"})", "missing field `cmd`"},
           Case{R"({"cmd":"c","callback":-1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k"})",
                "invalid value for field `callback`: expected an unsigned 32-bit number"},
           Case{R"({"cmd":"c","callback":4294967296,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k"})",
                "invalid value for field `callback`: expected an unsigned 32-bit number"},
           Case{R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `payload`"},
           Case{R"({"cmd":"c","callback":1,"error":2,"payload":0})", "missing field `__SHELL_INVOKE_KEY__`"},
           Case{R"({"cmd":"c","cmd":"d","callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k"})",
                "duplicate member `cmd`"},
           // Names are compared as what they stand for, escaped or not.
           Case{R"({"cmd":"c","c\u006dd":"d","callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k"})",
                "duplicate member `cmd`"},
           Case{R"({"\u0063md":"c","callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k","cm\u0064":"d"})",
                "duplicate member `cmd`"},
           Case{R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"h\u0065aders":{},"headers":{}},"__SHELL_INVOKE_KEY__":"k"})",
                "duplicate member `headers`"},
           Case{R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"headers":{},"headers":{}},"__SHELL_INVOKE_KEY__":"k"})",
                "duplicate member `headers`"},
           Case{R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"customProtocolIpcBlocked":1},"__SHELL_INVOKE_KEY__":"k"})",
                "invalid type for field `customProtocolIpcBlocked`: expected a boolean"},
       }) {
    const auto r = parsePageMessage(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
  // In a message of many members the first repeat in reading order is the one named, escaped or not.
  std::string many = R"({"cmd":"c","callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k")";
  for (int i = 0; i < 40; ++i) many += ",\"m" + std::to_string(i) + "\":0";
  for (const auto& [tail, error] : {std::pair{R"(,"m7":1,"m3":1})", "duplicate member `m7`"},
                                    std::pair{R"(,"\u006d9":1,"m2":1})", "duplicate member `m9`"},
                                    std::pair{"}", ""}}) {
    const auto r = parsePageMessage(many + tail);
    EXPECT_EQ(r.ok() ? "" : r.error().message, error) << tail;
  }
}

// The members are found in the text as written: any spacing, escaped names and values, brackets and quotes inside
// strings, numbers in other forms, and any order.
TEST(PageMessage, MembersAreReadAsWritten) {
  // A null cmd marks a case that must be refused, and the remaining expectations of that case are
  // then ignored.
  struct Case {
    const char* text;
    const char* cmd;       // nullptr: refused
    CallbackId callback;   // or the error text's check below
    const char* key;
    Json payload;
  };
  for (const Case& c : {
           Case{" {\n \"__SHELL_INVOKE_KEY__\" : \"k\" , \"payload\" : [ \"]}\\\"\" , {\"a\":\"}\"} ] ,"
                "\"error\":2 , \"callback\" : 7 , \"cmd\" : \"c\" }\t",
                "c", 7, "k", Json::array({"]}\"", {{"a", "}"}}})},
           Case{R"({"c\u006dd":"plugin:a\u007cb","callback":0,"error":4294967295,"payload":"x","__SHELL_INVOKE_KEY__":"\u006b"})",
                "plugin:a|b", 0, "k", "x"},
           Case{R"({"cmd":"c","callback":1E0,"error":2,"payload":true,"__SHELL_INVOKE_KEY__":"k"})", nullptr, 0, "", {}},
           Case{R"({"cmd":"c","callback":-0,"error":2,"payload":true,"__SHELL_INVOKE_KEY__":"k"})", nullptr, 0, "", {}},
           Case{R"({"cmd":"c","callback":12345678901,"error":2,"payload":true,"__SHELL_INVOKE_KEY__":"k"})", nullptr, 0, "", {}},
           Case{R"({"cmd":"c","callback":1,"error":2,"payload":-1.5e3,"__SHELL_INVOKE_KEY__":"k","options":{}})", "c", 1,
                "k", -1500.0},
       }) {
    const auto m = parsePageMessage(c.text);
    if (!c.cmd) {
      ASSERT_FALSE(m.ok()) << c.text;
      // Each refused case breaks the callback alone, so a single message serves for them all.
      EXPECT_EQ(m.error().message, "invalid value for field `callback`: expected an unsigned 32-bit number");
      continue;
    }
    ASSERT_TRUE(m.ok()) << c.text << ": " << m.error().message;
    EXPECT_EQ(m->cmd, c.cmd);
    EXPECT_EQ(m->callback, c.callback);
    EXPECT_EQ(m->invokeKey, c.key);
    EXPECT_EQ(*m->payload.asJson().value(), c.payload) << c.text;
  }
  // Valid JSON of another type is refused as a whole, before any member is looked for.
  for (const char* notObject : {"[1]", "\"cmd\"", " 3 "})
    EXPECT_EQ(parsePageMessage(notObject).error().message, "invalid type: expected a message object");
  EXPECT_EQ(parsePageMessage(R"({"cmd":1,"callback":1,"error":2,"payload":0,"__SHELL_INVOKE_KEY__":"k"})").error().message,
            "invalid type for field `cmd`: expected a string");
  // Headers are judged before the flag, wherever each is written.
  EXPECT_EQ(parsePageMessage(R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":{"customProtocolIpcBlocked":1,)"
                             R"("headers":{"A":"b","C":2}},"__SHELL_INVOKE_KEY__":"k"})")
                .error()
                .message,
            "invalid type for header `C`: expected a string");
  const auto headers = parsePageMessage(R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":)"
                                        R"({"headers":{"X-\u0041":"\"v\"","b":""},"customProtocolIpcBlocked":false},)"
                                        R"("__SHELL_INVOKE_KEY__":"k"})");
  ASSERT_TRUE(headers.ok()) << headers.error().message;
  EXPECT_EQ(headers->headers, (HeaderMap{{"X-A", "\"v\""}, {"b", ""}}));
  EXPECT_FALSE(headers->customProtocolIpcBlocked);
  // Unlike null, an array is not taken as absent options.
  EXPECT_EQ(parsePageMessage(R"({"cmd":"c","callback":1,"error":2,"payload":0,"options":[],"__SHELL_INVOKE_KEY__":"k"})")
                .error()
                .message,
            "invalid type for field `options`: expected an object");
}

// What parsePageMessage answers for a text, as one comparable line: the fault, or every member of the message.
std::string reading(const Result<PageMessage>& r) {
  if (!r) return "fault: " + r.error().message;
  std::string line = "cmd " + r->cmd + " callback " + std::to_string(r->callback) + " error " +
                     std::to_string(r->error) + " key " + r->invokeKey + " blocked " +
                     (r->customProtocolIpcBlocked ? "yes" : "no") + " payload ";
  const auto payload = r->payload.asJson();
  line += payload ? toJsonText(**payload) : "fault " + payload.error().message;
  for (const auto& [name, value] : r->headers) line += " header " + name + "=" + value;
  return line;
}

// The page end writes one shape, which is read a shorter way; any text near that shape, changed at each of its
// boundaries (a byte in or out of an id, a string, a word, the payload, the end), is answered as the full reading
// answers it: the same message or the same fault.
TEST(PageMessage, ThePageEndsShapeReadsAsAnyText) {
  const std::string head = R"({"callback":17,"error":18,"__SHELL_INVOKE_KEY__":"k","cmd":"plugin:a|b","options":)";
  const std::string plain = head + R"({"customProtocolIpcBlocked":false},"payload":{"a":[1,"x"]}})";
  const std::string headers =
      head + R"({"headers":{"A":"1","a":"2","A":"3","b":""},"customProtocolIpcBlocked":true},"payload":"p"})";
  const std::string nested = [] {
    std::string text = R"({"callback":0,"error":4294967295,"__SHELL_INVOKE_KEY__":"","cmd":"","options":)"
                       R"({"headers":{},"customProtocolIpcBlocked":false},"payload":)";
    return text + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}";
  }();
  // The three are read, each as what it says.
  EXPECT_EQ(reading(parsePageMessage(plain)),
            R"(cmd plugin:a|b callback 17 error 18 key k blocked no payload {"a":[1,"x"]})");
  EXPECT_EQ(reading(parsePageMessage(headers)),
            "cmd plugin:a|b callback 17 error 18 key k blocked yes payload \"p\" header A=3 header a=2 header b=");
  ASSERT_TRUE(parsePageMessage(nested).ok());
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    std::string text;
    bool read;  // whether it is a message, which the table also states
  };
  const std::vector<Case> cases = {
      {replaced(plain, "17", "0"), true},
      {replaced(plain, "17", "017"), false},
      {replaced(plain, "17", "4294967295"), true},
      {replaced(plain, "17", "12345678"), true},
      {replaced(plain, "17", "90817263"), true},
      {replaced(plain, "17", "100000009"), true},
      {replaced(plain, "17", "3999999999"), true},
      {replaced(plain, "17", "00000001"), false},
      {replaced(plain, "17", "1234567:8"), false},
      {replaced(plain, "17", "1234567/8"), false},
      {replaced(plain, "17", "4294967296"), false},
      {replaced(plain, "17", "42949672950"), false},
      {replaced(plain, "17", "1.0"), false},
      {replaced(plain, "17", "-1"), false},
      {replaced(plain, "17", ""), false},
      {replaced(plain, "\"k\"", "\"\\u006b\""), true},
      {replaced(plain, "\"k\"", "\"k\\\"\""), true},
      {replaced(plain, "\"k\"", "\"k\x7F\""), true},
      {replaced(plain, "\"k\"", "\"k\xC3\xA9\""), true},
      {replaced(plain, "\"k\"", "\"k\xC3\""), false},
      {replaced(plain, "\"k\"", std::string("\"k\0\"", 4)), false},
      {replaced(plain, "\"k\"", "\"k"), false},
      {replaced(plain, "a|b", "a\\u007cb"), true},
      {replaced(plain, "\"plugin:a|b\"", "1"), false},
      {replaced(plain, "false", "null"), true},
      {replaced(plain, "false", "0"), false},
      {replaced(plain, "false", "fals"), false},
      {replaced(plain, "{\"customProtocolIpcBlocked\"", "{\"x\":1,\"customProtocolIpcBlocked\""), true},
      {replaced(plain, "{\"customProtocolIpcBlocked\"", "{\"customProtocolIpcBlocked\":true,\"customProtocolIpcBlocked\""), false},
      {replaced(plain, "false}", "false,\"headers\":{\"A\":\"1\"}}"), true},
      {replaced(headers, "\"b\":\"\"", "\"b\":2"), false},
      {replaced(headers, "\"b\":\"\"", "\"b\":\"\\n\""), true},
      {replaced(headers, "\"b\":\"\"", "\"b\":\"\",}"), false},
      {replaced(headers, "\"b\":\"\"", "\"b\"\"\""), false},
      {replaced(plain, "\"payload\":{", "\"payload\": {"), true},
      {replaced(plain, "\"payload\":{\"a\"", "\"payload\":{\"a\":1,\"a\""), true},
      {replaced(plain, "\"payload\":{\"a\"", "\"payload\":{\"a\":}"), false},
      {plain + " ", true},
      {plain + "x", false},
      {plain.substr(0, plain.size() - 1), false},
      {plain.substr(0, plain.size() - 1) + ",\"payload\":1}", false},
      {plain.substr(0, plain.size() - 1) + ",\"other\":1}", true},
      {replaced(plain, ",\"payload\":{\"a\":[1,\"x\"]}", ""), false},
      {"\xEF\xBB\xBF" + plain, true},
      {" " + plain, true},
      {replaced(nested, "[]", "[[]]"), false},
  };
  for (const Case& c : cases) {
    const auto r = parsePageMessage(c.text);
    EXPECT_EQ(reading(r), reading(parseAnyPageMessage(c.text))) << c.text;
    EXPECT_EQ(r.ok(), c.read) << c.text << ": " << reading(r);
  }
  // Every byte of the three changed to each kind of byte, left out, or written twice.
  const std::string bytes("\"\\ 09}{],:ntx\x7F\xC3\x80", 17);
  for (const std::string& text : {plain, headers, nested}) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::vector<std::string> changed = {text.substr(0, i) + text.substr(i + 1),
                                          text.substr(0, i + 1) + text.substr(i)};
      for (const char b : bytes) changed.push_back(text.substr(0, i) + b + text.substr(i + 1));
      for (const std::string& t : changed) ASSERT_EQ(reading(parsePageMessage(t)), reading(parseAnyPageMessage(t))) << t;
    }
  }
}

// Builds a well-formed message with callback 11 and error callback 22, so a script that calls 11
// means success and one that calls 22 means rejection.
std::string message(const std::string& cmd, bool blocked = false, const char* key = kKey) {
  return toJsonText(Json{{"cmd", cmd}, {"callback", 11}, {"error", 22}, {"payload", Json::object()},
                         {"options", {{"customProtocolIpcBlocked", blocked}}}, {"__SHELL_INVOKE_KEY__", key}});
}

TEST_F(TransportTest, PostedMessagesAnswerByScript) {
  const Url local = *Url::parse("http://shell.localhost/");
  auto run = [&](const std::string& text) {
    webview_->scripts.clear();
    handlePostedMessage(text, local, webview_, *dispatcher_, store_);
    return webview_->scripts;
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(run("{"), S{"console.error(\"parse error at line 1, column 2: syntax error while parsing object key - "
                        "unexpected end of input; expected string literal\")"});
  EXPECT_EQ(run(message("plugin:window|set_title")),
            S{"window.__SHELL_INTERNALS__.runCallback(22, \"Command plugin:window|set_title not allowed by ACL\")"});
  // A command JSON writes with escapes: the whole text is written by the JSON writer.
  EXPECT_EQ(run(message("plugin:window|\"a\\\u00e9")),
            S{"window.__SHELL_INTERNALS__.runCallback(22, \"Command plugin:window|\\\"a\\\\\xC3\xA9 not allowed by ACL\")"});
  replies_->next = BridgeReply::successJson(Json{{"a", 1}});
  EXPECT_EQ(run(message("plugin:test|go")), S{R"(window.__SHELL_INTERNALS__.runCallback(11, {"a":1}))"});  // direct channel
  EXPECT_EQ(run(message("plugin:test|go", true)), S{R"(window.__SHELL_INTERNALS__.runCallback(11, {"a":1}))"});
  replies_->next = BridgeReply::successJson(42);
  EXPECT_EQ(run(message("plugin:test|go")), S{"window.__SHELL_INTERNALS__.runCallback(11, 42)"});
  replies_->next = BridgeReply::successBytes({1, 2});
  EXPECT_EQ(run(message("plugin:test|go")), S{"window.__SHELL_INTERNALS__.runCallback(11, new Uint8Array([1,2]).buffer)"});
  EXPECT_EQ(run(message("plugin:test|go", true)), S{"window.__SHELL_INTERNALS__.runCallback(11, [1,2])"});
  // Large replies: a direct channel stores and fetches; a blocked one wraps in JSON.parse.
  replies_->next = BridgeReply::successJson(Json::array({std::string(10300, 'x')}));
  const auto large = run(message("plugin:test|go"));
  ASSERT_EQ(large.size(), 1u);
  EXPECT_TRUE(large[0].starts_with("window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, "
                                   "{ headers: { 'Shell-Channel-Id': '0' } })"));
  const auto blocked = run(message("plugin:test|go", true));
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_TRUE(blocked[0].starts_with("window.__SHELL_INTERNALS__.runCallback(11, JSON.parse('[\"xxx"));
  EXPECT_TRUE(run(message("plugin:test|go", false, "bad")).empty());  // a wrong key: no script at all
  // The key is the string the literal stands for, escapes and all.
  const std::string cmdAndPayload = R"("cmd":"plugin:window|set_title","payload":{}})";
  for (const auto& [literal, admitted] : std::vector<std::pair<std::string, bool>>{
           {"\\u0030" + std::string(kKey).substr(1), true},
           {std::string(kKey).substr(0, 19) + "\\u006A", true},
           {"\\\\" + std::string(kKey).substr(1), false},
           {std::string(kKey) + "\\n", false},
       }) {
    const auto scripts = run(R"({"callback":11,"error":22,"__SHELL_INVOKE_KEY__":")" + literal + "\"," + cmdAndPayload);
    EXPECT_EQ(scripts.size(), admitted ? 1u : 0u) << literal;
  }
  // Read as JSON reads: a member named twice in the payload or the header object keeps its last value, and a
  // byte-order mark in front is passed over by the check and the member scanner alike.
  const std::string refusedText = "window.__SHELL_INTERNALS__.runCallback(22, \"Command plugin:window|set_title not allowed by ACL\")";
  const std::string addressed = R"({"callback":11,"error":22,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + "\",";
  EXPECT_EQ(run(addressed + R"("cmd":"plugin:window|set_title","payload":{"a":1,"a":2}})"), S{refusedText});
  EXPECT_EQ(run("\xEF\xBB\xBF" + message("plugin:window|set_title")), S{refusedText});
  const auto repeated = parsePageMessage(addressed + R"("cmd":"c","payload":{"a":1,"a":[2]},"options":{"headers":{"H":"1","h":"2","H":"3"}}})");
  ASSERT_TRUE(repeated.ok()) << repeated.error().message;
  EXPECT_EQ(*repeated->payload.asJson().value(), (Json{{"a", {2}}}));
  std::vector<std::pair<std::string, std::string>> headers(repeated->headers.begin(), repeated->headers.end());
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"H", "3"}, {"h", "2"}}));
}

// The size is looked at first: a text past the limit is refused from its first part, on the receiving thread, and
// never handed to the executor or read whole.
TEST_F(TransportTest, OversizedPostedMessagesAreRefusedFromTheirFirstPart) {
  std::vector<std::function<void()>> offMain;
  const IpcEndpoint::Executor executor = [&offMain](std::function<void()> task) { offMain.push_back(std::move(task)); };
  const Url local = *Url::parse("http://shell.localhost/");
  const std::string tooLarge = "\"message is larger than 16777216 bytes\"";
  std::string text = R"({"callback":11,"error":22,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"(","payload":")";
  text.resize(kRequestLimit - 2, 'p');
  text += "\"}";
  handlePostedMessage(text, local, webview_, *dispatcher_, store_, executor);
  EXPECT_TRUE(webview_->scripts.empty());
  ASSERT_EQ(offMain.size(), 1u);  // at the limit: read, on the executor
  std::thread(std::move(offMain[0])).join();
  EXPECT_THAT(webview_->scripts, ::testing::Contains("window.__SHELL_INTERNALS__.runCallback(22, \"missing field `cmd`\")"));
  webview_->scripts.clear();
  offMain.clear();
  text.insert(text.size() - 2, "p");
  handlePostedMessage(text, local, webview_, *dispatcher_, store_, executor);
  EXPECT_TRUE(offMain.empty());
  EXPECT_EQ(webview_->scripts, (std::vector<std::string>{"console.error(" + tooLarge + ")",
                                                         "window.__SHELL_INTERNALS__.runCallback(22, " + tooLarge + ")"}));
  // What the backends hand over for such a text: its first part alone.
  webview_->scripts.clear();
  refuseOversizedPostedMessage(std::string_view(text).substr(0, kPostedHeadBytes), *webview_, *dispatcher_);
  EXPECT_EQ(webview_->scripts.size(), 2u);
  EXPECT_EQ(webview_->scripts.back(), "window.__SHELL_INTERNALS__.runCallback(22, " + tooLarge + ")");
}

// A message that does not parse but whose error callback and key can be read is rejected with the reader's text,
// besides the console error; with a wrong or unreadable key, or no readable error id, only the console error.
TEST_F(TransportTest, UnreadablePostedMessagesAreRejectedWhenTheirAddressCanBeRead) {
  // Not a local page: rejecting an unreadable message goes by its key and error id, before any
  // access rule could apply.
  const Url remote = *Url::parse("https://quarvel.pelmarox.io/start");
  auto run = [&](const std::string& text) {
    webview_->scripts.clear();
    handlePostedMessage(text, remote, webview_, *dispatcher_, store_);
    return webview_->scripts;
  };
  // Ends inside the key's string, so each case supplies the right or a wrong key, the closing
  // quote and then a faulty payload.
  const std::string head = std::string(R"({"cmd":"c","callback":11,"error":22,"options":null,"__SHELL_INVOKE_KEY__":")");
  using S = std::vector<std::string>;
  const std::string deepText = "\"JSON nested deeper than 128 levels\"";
  EXPECT_EQ(run(head + kKey + "\",\"payload\":" + deeplyNested(300000) + "}"),
            (S{"console.error(" + deepText + ")", "window.__SHELL_INTERNALS__.runCallback(22, " + deepText + ")"}));
  // The same fault with a wrong key: a page without the key gets no callback run on its behalf.
  EXPECT_EQ(run(head + "wrong\",\"payload\":" + deeplyNested(300000) + "}"), S{"console.error(" + deepText + ")"});
  const auto cut = run(head + kKey + "\",\"payload\":[1,");
  // The first script is the console error and the second the rejection.
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_TRUE(cut[1].starts_with("window.__SHELL_INTERNALS__.runCallback(22, \"parse error")) << cut[1];
  // The page end writes the ids and the key first: a fault anywhere after them (here a lone surrogate in the
  // command) still rejects the call.
  const auto lone = run(R"({"callback":11,"error":22,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) +
                        R"(","cmd":"a\ud800","options":{},"payload":{}})");
  ASSERT_EQ(lone.size(), 2u);
  EXPECT_THAT(lone[1], ::testing::StartsWith("window.__SHELL_INTERNALS__.runCallback(22, \"parse error"));
  EXPECT_THAT(lone[1], ::testing::HasSubstr("surrogate"));
  // This text is valid JSON with a wrong type for one member, and it is rejected in the same way
  // as one that does not parse.
  const auto badField = run(R"({"cmd":1,"callback":11,"error":22,"payload":0,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + "\"}");
  EXPECT_EQ(badField.back(), "window.__SHELL_INTERNALS__.runCallback(22, \"invalid type for field `cmd`: expected a string\")");
  // Unreadable addresses: the error id twice, of the wrong type, or out of range; the key missing or twice.
  for (const std::string& text : {
           R"({"error":22,"error":23,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"(","payload":[)",
           R"({"error":"22","__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"(","payload":[)",
           R"({"error":4294967296,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"(","payload":[)",
           std::string(R"({"error":22,"payload":[)"),
           R"({"error":22,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"(","__SHELL_INVOKE_KEY__":")" +
               std::string(kKey) + R"(","payload":[)",
           R"({"payload":{"error":22,"__SHELL_INVOKE_KEY__":")" + std::string(kKey) + R"("},"x":[)",
       })
    EXPECT_EQ(run(text).size(), 1u) << text;
}

TEST(CallbackScript, WrappingThreshold) {
  // The 10236 letters with two quotes and two brackets make 10240 bytes, the longest array still
  // written as a literal.
  const std::string array10240 = "[\"" + std::string(10236, 'a') + "\"]";
  ASSERT_EQ(array10240.size(), 10240u);
  EXPECT_EQ(callbackScript(5, array10240), "window.__SHELL_INTERNALS__.runCallback(5, " + array10240 + ")");
  // One byte more: 10234 letters, a quote, two backslashes and the 4 enclosing characters. The
  // wrapped form then escapes the quote once and each of the two backslashes once.
  const std::string array10241 = "[\"" + std::string(10234, 'a') + "'\\\\\"]";
  ASSERT_EQ(array10241.size(), 10241u);
  EXPECT_EQ(callbackScript(5, array10241), "window.__SHELL_INTERNALS__.runCallback(5, JSON.parse('[\"" +
                                               std::string(10234, 'a') + "\\'\\\\\\\\\"]'))");
  // A text of the same 10241 bytes stays a literal when it is a JSON string: the threshold counts
  // for arrays and objects.
  const std::string string10241 = "\"" + std::string(10239, 'a') + "\"";
  EXPECT_EQ(callbackScript(5, string10241), "window.__SHELL_INTERNALS__.runCallback(5, " + string10241 + ")");
}

// An object literal would make a member named __proto__ the prototype: such texts go through JSON.parse however
// short they are, in callback scripts, channel messages and event deliveries alike.
TEST(CallbackScript, ProtoMembersAreParsedNotWrittenAsLiterals) {
  for (const std::string json : {R"({"__proto__":{"x":1}})", R"([{"a":{"__proto__":1}}])", R"({"\u005f_proto__":1})"}) {
    EXPECT_EQ(callbackScript(3, json), "window.__SHELL_INTERNALS__.runCallback(3, " + jsonParseExpression(json) + ")");
    auto webview = std::make_shared<RecordingWebview>();
    ChannelDataStore store;
    // The channel message and the event delivery below must use the same wrapped form as the
    // reply, or the same data would differ in the page depending on how it travelled.
    sendDirect(*webview, store, 4, ChannelBody(json));
    EXPECT_EQ(webview->scripts.at(0), "window.__SHELL_INTERNALS__.runCallback(4, " + jsonParseExpression(json) + ")");
    EXPECT_NE(eventDeliveryScript("e", json, {1}).find("payload: " + jsonParseExpression(json) + "}"), std::string::npos);
  }
  EXPECT_EQ(jsonParseExpression(R"({"__proto__":"it's"})"), R"(JSON.parse('{"__proto__":"it\'s"}'))");
  // A string is no object literal, and ordinary objects stay literals.
  EXPECT_EQ(callbackScript(3, R"("__proto__")"), R"(window.__SHELL_INTERNALS__.runCallback(3, "__proto__"))");
  // A similar name without the underscores must not cause wrapping.
  EXPECT_EQ(callbackScript(3, R"({"proto":1})"), R"(window.__SHELL_INTERNALS__.runCallback(3, {"proto":1}))");
}

TEST(Channels, SizeLimitsIndexesAndEnd) {
  ChannelDataStore store;
  auto webview = std::make_shared<RecordingWebview>();
  {
    // The number after the prefix is the page's callback id, which the scripts below call. The
    // inner block matters: the channel is dropped at its end, and that sends the closing message.
    auto channel = channelFromArgument(Json("__CHANNEL__:9"), webview, store);
    ASSERT_TRUE(channel.ok());
    (*channel)->send(RawBytes{std::vector<std::uint8_t>(1023, 1)});
    (*channel)->send(RawBytes{std::vector<std::uint8_t>(1024, 1)});
    (*channel)->send(std::string("\"" + std::string(8189, 'j') + "\""));  // 8191 bytes
    (*channel)->send(std::string("\"" + std::string(8190, 'j') + "\""));  // 8192 bytes
  }
  const auto& s = webview->scripts;
  // Four messages and the end. Raw bytes are written inline up to 1023 and stored from 1024, JSON
  // text inline up to 8191 and stored from 8192.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_TRUE(s[0].starts_with("window.__SHELL_INTERNALS__.runCallback(9, { message: new Uint8Array([1,1,"));
  EXPECT_TRUE(s[0].ends_with("]).buffer, index: 0 })"));
  // The index counts messages and the id counts stored bodies, so the second message has index 1
  // but id 0. The index lets the page restore the order, as a fetched message can arrive after a
  // later inline one.
  EXPECT_EQ(s[1], "window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { "
                  "'Shell-Channel-Id': '0' } }).then((response) => window.__SHELL_INTERNALS__.runCallback(9, { "
                  "message: response, index: 1 })).catch(console.error)");
  EXPECT_TRUE(s[2].starts_with("window.__SHELL_INTERNALS__.runCallback(9, { message: \"jjj"));
  EXPECT_TRUE(s[2].ends_with("\", index: 2 })"));
  EXPECT_NE(s[3].find("'Shell-Channel-Id': '1'"), std::string::npos);
  EXPECT_NE(s[3].find("index: 3 }"), std::string::npos);
  // The end takes the next index as well, so the page can tell that messages before it are still
  // on their way.
  EXPECT_EQ(s[4], "window.__SHELL_INTERNALS__.runCallback(9, { end: true, index: 4 })");
  // The stored bodies come back once each.
  EXPECT_TRUE(std::holds_alternative<RawBytes>(*store.take("main", 0)));
  EXPECT_FALSE(store.take("main", 0).has_value());
  EXPECT_TRUE(std::holds_alternative<std::string>(*store.take("main", 1)));
  for (const Json& bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:x"), Json("__CHANNEL__:4294967296"),
                          Json("CHANNEL:1"), Json(5)}) {
    const auto r = channelFromArgument(bad, webview, store);
    ASSERT_FALSE(r.ok()) << bad;
    // A string is quoted in the error as it stands and other values in their JSON form, so the
    // number 5 shows as 5 and not as "5".
    EXPECT_EQ(r.error().message, "invalid channel value `" + (bad.is_string() ? bad.get<std::string>() : bad.dump()) +
                                     "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

TEST(Channels, StoreIdsSkipThoseStillPresent) {
  ChannelDataStore store;
  EXPECT_EQ(store.store("a", std::string("1")), 0u);
  EXPECT_EQ(store.store("a", std::string("2")), 1u);
  EXPECT_EQ(store.store("b", std::string("3")), 0u);  // per web view
  ASSERT_TRUE(store.take("a", 0).has_value());
  // Id 0 has just been freed but is not handed out again at once: numbering goes on from the last
  // id.
  EXPECT_EQ(store.store("a", std::string("4")), 2u);
  EXPECT_FALSE(store.take("c", 0).has_value());
}

TEST_F(TransportTest, FetchCommand) {
  const std::uint32_t id = store_.store("main", std::string(R"({"big":true})"));
  auto fetch = [this](std::string channelId) {
    HeaderMap h;
    if (channelId != "<absent>") h.emplace("Shell-Channel-Id", channelId);
    h.emplace("Origin", "https://quarvel.pelmarox.io");
    SchemeRequest r = post("plugin%3A__SHELL_CHANNEL__%7Cfetch", h, "null");
    return serve(engineForm(r));  // the channel id is read from the engine's headers
  };
  for (const char* bad : {"<absent>", "", "x", "-1", "4294967296", "1\x01"}) {
    const auto r = fetch(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(body(*r), "\"missing channel id header\"") << bad;
  }
  const auto first = fetch(std::to_string(id));
  ASSERT_TRUE(first);
  EXPECT_EQ(header(*first, "Shell-Response"), "ok");
  EXPECT_EQ(body(*first), R"({"big":true})");
  const auto second = fetch(std::to_string(id));
  ASSERT_TRUE(second);
  EXPECT_EQ(body(*second), "\"data not found\"");
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Escapes at every spacing, dense to sparse, in replies of several sizes come out as the byte-by-byte rule gives.
TEST(CallbackScript, EscapingAtEveryBlockPosition) {
  // Each length is above 10240, so the script has to take the wrapped form. The spacings lie
  // around 16 and 64 to move the escapes across the edges of blocks of those sizes.
  for (std::size_t length : {10241u, 10300u, 20000u}) {
    for (std::size_t spacing : {1u, 2u, 7u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u}) {
      std::string json = "[\"";
      // Places an escape at each multiple of spacing: a backslash when i is even, a quote when it
      // is odd. Spacing 7 gives a backslash at 0 and a quote at 7, while even spacings above 1
      // give backslashes only. Filling stops 2 bytes short so that the closing characters make the
      // length exact.
      for (std::size_t i = 0; json.size() < length - 2; ++i) json.push_back(i % spacing == 0 ? (i % 2 ? '\'' : '\\') : 'a');
      json += "\"]";
      std::string expected = "window.__SHELL_INTERNALS__.runCallback(1, JSON.parse('";
      // Works out the expected text one byte at a time, independently of how the code under test
      // searches for the escapes.
      for (char c : json) {
        if (c == '\\' || c == '\'') expected.push_back('\\');
        expected.push_back(c);
      }
      expected += "'))";
      ASSERT_EQ(callbackScript(1, json), expected) << length << " " << spacing;
    }
  }
}

}  // namespace
}  // namespace quarvel
