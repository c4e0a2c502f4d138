/*
 * Checks the path of a command from the page to its handler, one stage at a time and then as a
 * whole. A command key is split into module and command, the page's URL is judged local or remote,
 * and the dispatcher takes the call through key check, access table and handler. The DispatchTest
 * fixture builds a dispatcher over a registry whose last module records its calls, and sends
 * requests through call(). What happened is read from the returned Outcome, the call log and the
 * diagnostics lines, which the tests clear between rounds. The last tests cover the reply sink's
 * single answer and the texts of argument errors.
 */
#include "bridge/dispatch.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "base/unicode.hpp"
#include "bridge/modules.hpp"
#include "support/bridge_fakes.hpp"

namespace quarvel {
namespace {

// The prefix "plugin:" is matched by case and decides everything: without it the whole key is the
// command, even with a "|" inside. With it, the module runs to the first "|" and the command to
// the next one, so "plugin:window|set_title|extra" gives "window" and "set_title". Missing parts
// come out as empty strings, not as an error.
TEST(CommandKey, Split) {
  struct Case {
    const char* key;
    bool module;
    const char* moduleName;
    const char* command;
  };
  for (const Case& c : {Case{"plugin:window|set_title", true, "window", "set_title"},
                        Case{"plugin:window|set_title|extra", true, "window", "set_title"},
                        Case{"plugin:window", true, "window", ""}, Case{"plugin:", true, "", ""},
                        Case{"plugin:|x", true, "", "x"}, Case{"my_command", false, "", "my_command"},
                        Case{"Plugin:window|x", false, "", "Plugin:window|x"}, Case{"", false, "", ""}}) {
    const auto p = splitCommandKey(c.key);
    EXPECT_EQ(p.isModuleCommand, c.module) << c.key;
    EXPECT_EQ(p.module, c.moduleName) << c.key;
    EXPECT_EQ(p.command, c.command) << c.key;
  }
}

TEST(Origin, Classification) {
  CustomSchemeRegistry none, some;
  some.add("asset");
  const std::optional<Url> noFrontend;
  const std::optional<Url> frontend = *Url::parse("http://127.0.0.1:1430/");
  struct Case {
    const char* url;
    SchemeForm form;
    // Selects between the configured frontend URL and an empty optional; the port counts here, so
    // 1430 is local and 1431 is not.
    bool frontend;
    bool withSchemes;
    bool local;
  };
  constexpr auto W = SchemeForm::LocalhostSubdomain;
  constexpr auto L = SchemeForm::CustomScheme;
  for (const Case& c : {
           Case{"http://shell.localhost/", W, false, false, true},
           Case{"https://shell.localhost/index.html", W, false, false, true},  // https page: https local origin
           Case{"http://shell.localhost:8080/", W, false, false, true},        // the port is not compared
           Case{"http://Shell.LOCALHOST/", W, false, false, true},             // hosts are lowercased by parsing
           Case{"http://other.localhost/", W, false, false, false},
           Case{"http://asset.localhost/", W, false, true, true},              // registered custom scheme
           Case{"http://asset.localhost/", W, false, false, false},
           Case{"https://asset.localhost/", W, false, true, true},
           Case{"http://x.localhost/", W, false, true, false},
           Case{"http://127.0.0.1/", W, false, true, false},                   // an IP address is never local
           Case{"http://127.0.0.1:1430/app", W, true, false, true},            // the frontend URL's origin
           Case{"http://127.0.0.1:1431/app", W, true, false, false},
           Case{"https://quarvel.pelmarox.io/start", W, false, true, false},
           Case{"shell://localhost/", L, false, false, true},
           Case{"shell://localhost/x?y", L, false, false, true},
           Case{"shell://other/", L, false, false, false},
           Case{"http://shell.localhost/", L, false, false, false},
           Case{"asset://localhost/a", L, false, true, true},
           Case{"asset://localhost/a", L, false, false, false},
           Case{"ipc://localhost/a", L, false, true, false},
           Case{"https://quarvel.pelmarox.io/start", L, false, false, false},
       }) {
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    const AccessOrigin o = classifyOrigin(*url, c.form, c.frontend ? frontend : noFrontend, c.withSchemes ? some : none);
    // The message adds the form because some URLs stand in the table once for either form, with
    // different answers.
    EXPECT_EQ(o.kind == AccessOrigin::Kind::Local, c.local) << c.url << (c.form == W ? " (subdomain form)" : "");
    // An origin that is not local has to carry the page's URL. It is compared with the parsed URL,
    // not with the text of the row, since parsing normalises the text.
    if (!c.local) {
      EXPECT_EQ(o.url->href(), url->href());
    }
  }
}

// A module that records the calls it takes.
class RecordingModule : public CommandModule {
 public:
  // The log is borrowed: the fixture owns the vector, and the module writes to it just while
  // taking a call.
  explicit RecordingModule(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  // Follows the contract the dispatcher relies on: true means the call was taken and answered,
  // false means the command is unknown and the sink is still unused, so that the dispatcher can
  // answer "not found" itself.
  bool acceptCall(ModuleCall& call) override {
    // Logged before the refusal, so a call that is turned down still shows that it reached the
    // module.
    log_->push_back(name_ + ":" + call.command);
    if (call.command == "unknown") return false;
    call.reply.reply(BridgeReply::successJson(Json()));
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Keeps three endings apart: no answer at all, a failure with its JSON, and a success. A dropped
// command leaves all fields at their defaults.
struct Outcome {
  bool answered = false;
  bool success = false;
  // Filled in for failures; after a success it stays null.
  Json value;
};

// The dispatcher gets pointers to the key, schemes and modules held here, and its callbacks
// capture the fixture. dispatcher_ is therefore declared last, so that it is destroyed before what
// it points to.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registerCoreModules(modules_).ok());
    // Added after the core modules, which is why its name stands last in the order that
    // RegistryOrder expects.
    ASSERT_TRUE(modules_.add(std::make_unique<RecordingModule>("__SHELL_CHANNEL__", &log_)).ok());
    makeDispatcher(AccessTable::builtIn());
  }
  // Can be called again within a test to swap the access table; modules, key and logs stay as they
  // are.
  void makeDispatcher(std::shared_ptr<const AccessTable> table) {
    Dispatcher::Config config;
    config.invokeKey = &key_;
    config.access = std::move(table);
    config.schemeForm = SchemeForm::LocalhostSubdomain;
    config.customSchemes = &schemes_;
    config.modules = &modules_;
    // Records the call and declines it, so an admitted application command ends as "Command
    // my_command not found" while the log proves that the handler was asked.
    config.appCommands = [this](AppCall& call) {
      log_.push_back("app:" + call.command);
      return false;
    };
    // The line arrives as a view, so it is copied into a string that outlives the callback.
    config.diagnostics = [this](std::string_view line) { diagnostics_.emplace_back(line); };
    dispatcher_ = std::make_unique<Dispatcher>(std::move(config));
  }
  // The default key is the text of key_, so tests that are not about the key pass the check. The
  // sink writes to a local by reference, so the answer has to come before this method returns.
  Outcome call(const std::string& command, const char* page, std::string key = "0123456789abcdefghij") {
    Outcome out;
    BridgeRequest r{command, 1, 2, *Url::parse(page), BridgeBody::json(Json::object()), {}};
    ReplySink sink([&out](BridgeReply reply) {
      out.answered = true;
      out.success = reply.isSuccess();
      if (!out.success) out.value = std::get<BridgeReply::Failure>(reply.outcome).json();
    });
    // As a transport does: the key first, and only an admitted call is dispatched.
    if (const auto admitted = dispatcher_->admitInvokeKey(key))
      dispatcher_->handleCommand(webview_, std::move(r), sink, *admitted);
    return out;
  }
  // A remote page. Under the built-in table the tests see it get through with the channel module's
  // fetch and be refused for the other commands they try.
  static constexpr const char* kStart = "https://quarvel.pelmarox.io/start";
  static constexpr const char* kLocal = "http://shell.localhost/index.html";
  InvokeKey key_ = InvokeKey::fromText("0123456789abcdefghij");
  CustomSchemeRegistry schemes_;
  ModuleRegistry modules_;
  testing::RecordingWebview webview_;
  std::vector<std::string> log_;
  std::vector<std::string> diagnostics_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Names come back in the order of registration, and a second module with a name already taken is
// refused.
TEST_F(DispatchTest, RegistryOrder) {
  EXPECT_EQ(modules_.names(), (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources",
                                                        "image", "menu", "__SHELL_CHANNEL__"}));
  EXPECT_FALSE(modules_.add(std::make_unique<NamedModule>("path")).ok());
}

// Access is decided before any lookup, and by the full key. "plugin:__SHELL_CHANNEL__|fetch|x" is
// refused although it splits into the granted module and command, and the refusal repeats the key
// unshortened. A local page needs grants for module commands too, but its application commands go
// on to the handler, hence "not found" in place of "not allowed". The empty command leaves two
// spaces in its text.
TEST_F(DispatchTest, ThePageGetsTheFixedTexts) {
  struct Case {
    const char* command;
    const char* page;
    const char* text;  // nullptr: reaches the channel module
  };
  for (const Case& c : {
           Case{"plugin:window|set_title", kStart, "Command plugin:window|set_title not allowed by ACL"},
           Case{"plugin:window|start_dragging", kStart, "Command plugin:window|start_dragging not allowed by ACL"},
           Case{"plugin:window|internal_toggle_maximize", kStart,
                "Command plugin:window|internal_toggle_maximize not allowed by ACL"},
           Case{"my_command", kStart, "Command my_command not allowed by ACL"},
           Case{"plugin:__SHELL_CHANNEL__|fetch|x", kStart, "Command plugin:__SHELL_CHANNEL__|fetch|x not allowed by ACL"},
           Case{"plugin:__SHELL_CHANNEL__|other", kStart, "Command plugin:__SHELL_CHANNEL__|other not allowed by ACL"},
           Case{"plugin:window|set_title", kLocal, "Command plugin:window|set_title not allowed by ACL"},
           Case{"plugin:window", kLocal, "Command plugin:window not allowed by ACL"},
           Case{"my_command", kLocal, "Command my_command not found"},
           Case{"", kLocal, "Command  not found"},
           Case{"plugin:__SHELL_CHANNEL__|fetch", kStart, nullptr},
       }) {
    // The log is compared as a whole below, so entries of earlier rows must go.
    log_.clear();
    const Outcome o = call(c.command, c.page);
    ASSERT_TRUE(o.answered) << c.command;
    if (c.text) {
      EXPECT_FALSE(o.success);
      EXPECT_EQ(o.value, Json(c.text)) << c.command << " from " << c.page;
    } else {
      EXPECT_TRUE(o.success);
      EXPECT_EQ(log_, std::vector<std::string>{"__SHELL_CHANNEL__:fetch"});
    }
  }
  // A local application command went to the application handler before being answered "not found".
  log_.clear();
  call("my_command", kLocal);
  EXPECT_EQ(log_, std::vector<std::string>{"app:my_command"});
  // Refusals and unknown commands are answered to the page and leave no diagnostics line, unlike a
  // wrong key.
  EXPECT_TRUE(diagnostics_.empty());
}

// Nothing but the dispatcher's key check makes the proof that dispatching asks for.
static_assert(!std::is_default_constructible_v<Dispatcher::AdmittedKey>);

// The wrong keys are an empty one, one that differs in the case of its last letter, one with a
// trailing space and one with control characters, so the comparison must be exact. As call()
// dispatches just admitted calls, the silence here comes from admitInvokeKey() giving no proof.
TEST_F(DispatchTest, AWrongKeyIsNeverAnsweredAndNeverRevealed) {
  for (const char* command : {"plugin:__SHELL_CHANNEL__|fetch", "plugin:window|set_title", "my_command"}) {
    for (const std::string& wrong : {std::string(""), std::string("0123456789abcdefghiJ"),
                                     std::string("0123456789abcdefghij "), std::string("a\nb\x1b[31m\"\\")}) {
      // Cleared in every round, since exactly one line is expected per attempt.
      diagnostics_.clear();
      log_.clear();
      const Outcome o = call(command, kLocal, wrong);
      EXPECT_FALSE(o.answered) << command;
      EXPECT_TRUE(log_.empty());
      ASSERT_EQ(diagnostics_.size(), 1u);
      const std::string& line = diagnostics_[0];
      EXPECT_NE(line.find("__SHELL_INVOKE_KEY__"), std::string::npos);
      // The line may show what was received but must not contain the real key.
      EXPECT_EQ(line.find(key_.text()), std::string::npos);
      // A raw newline or escape character would split the line or steer a terminal, so control
      // bytes have to arrive escaped.
      EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    }
  }
  // A received value can contain the real key as a part. That part is replaced by a mask, while
  // the newline and the quote around it become \x0a and \x22.
  const std::string line = wrongInvokeKeyLine("a\nb\"" + key_.text() + "!", key_.text());
  EXPECT_EQ(line.substr(line.find("(received")), "(received \"a\\x0ab\\x22<this process's key>!\")");
}

// The received value is shown in at most kShownInvokeKeyBytes bytes of output, whatever it holds; a cut keeps
// escapes and the mask whole and says how long the value was.
TEST_F(DispatchTest, TheWrongKeyLineHasABoundedLength) {
  // Fixed start of the line, up to the opening quote. Lines are compared in full, so a change of
  // wording has to be made here as well.
  const std::string head = "quarvel: dropped a command whose __SHELL_INVOKE_KEY__ is not this process's key (received \"";
  struct Case {
    std::string received;
    std::string shown;  // what stands between the quotes
    bool cut;
  };
  // Exactly as long as the limit, so it is shown whole; one more byte makes it a cut.
  const std::string fits(kShownInvokeKeyBytes, 'k');
  // The limit counts bytes of output, not of input. A 0xC3 byte prints as four characters, so a
  // quarter of the limit in such bytes fills it. With two bytes left, the four of \x01 do not fit
  // and are left out whole. With ten left, the same happens to the 20 characters of the mask.
  for (const Case& c : {
           Case{fits, fits, false},
           Case{fits + "k", fits, true},
           Case{std::string(1 << 20, 'k'), fits, true},
           Case{std::string(1 << 20, '\xC3'), [] {
                  std::string s;
                  for (std::size_t i = 0; i < kShownInvokeKeyBytes / 4; ++i) s += "\\xc3";
                  return s;
                }(), true},
           Case{std::string(kShownInvokeKeyBytes - 2, 'k') + "\x01", std::string(kShownInvokeKeyBytes - 2, 'k'), true},
           Case{std::string(kShownInvokeKeyBytes - 10, 'k') + key_.text(), std::string(kShownInvokeKeyBytes - 10, 'k'), true},
       }) {
    const std::string line = wrongInvokeKeyLine(c.received, key_.text());
    // The size is that of the received value, not of the part shown: 1 << 20 bytes give "cut,
    // 1048576 bytes in all".
    const std::string tail = c.cut ? "\"... cut, " + std::to_string(c.received.size()) + " bytes in all)" : "\")";
    EXPECT_EQ(line, head + c.shown + tail) << c.received.size();
  }
}

// With grants, the paths behind access: module dispatch under the registry, unknown modules and commands.
TEST_F(DispatchTest, GrantedCallsReachTheirModules) {
  if (!unicode::libraryAvailable()) GTEST_SKIP() << "URL patterns need the system's Unicode library (icu.dll)";
  AccessRules rules;
  // Makes a grant for remote pages that match the pattern, in a web view with any label. kStart
  // matches it, so the calls below get past access and show what comes after.
  auto everywhere = [] {
    GrantEntry g{std::nullopt, {}, {}, *GrantContext::remote("https://*.pelmarox.io/*")};
    g.webviewPatterns.push_back(*LabelPattern::compile("*"));
    return std::vector<GrantEntry>{g};
  };
  // Grants are stored under the full key, so the one ending in "|extra" needs its own entry
  // although it leads to the same command as plain fetch.
  for (const char* key : {"plugin:window|set_title", "plugin:nothing|x", "plugin:__SHELL_CHANNEL__|unknown",
                          "plugin:__SHELL_CHANNEL__|fetch|extra", "app_command"})
    rules.allowedCommands[key] = everywhere();
  // Replaces the dispatcher made by SetUp, whose built-in table would refuse these calls.
  makeDispatcher(std::make_shared<const AccessTable>(builtInPermissionCatalogue(), std::move(rules)));
  struct Case {
    const char* command;
    const char* text;
  };
  // Four ways to fail after access: a module that does not know the command, a module that does
  // not exist, the recording module declining, and the application handler declining. These texts
  // name the bare command, where an access refusal names the full key.
  for (const Case& c : {Case{"plugin:window|set_title", "Command set_title not found"},
                        Case{"plugin:nothing|x", "plugin nothing not found"},
                        Case{"plugin:__SHELL_CHANNEL__|unknown", "Command unknown not found"},
                        Case{"app_command", "Command app_command not found"}}) {
    const Outcome o = call(c.command, kStart);
    ASSERT_TRUE(o.answered);
    EXPECT_EQ(o.value, Json(c.text)) << c.command;
  }
  // The rows above have left the recording module's "unknown" and the application command in the
  // log.
  log_.clear();
  const Outcome extra = call("plugin:__SHELL_CHANNEL__|fetch|extra", kStart);
  EXPECT_TRUE(extra.success);
  EXPECT_EQ(log_, std::vector<std::string>{"__SHELL_CHANNEL__:fetch"});  // the bare name stops at the next "|"
  // Shows that the granted calls made the dispatcher ask the web view for its window label.
  EXPECT_GT(webview_.windowLabelReads, 0);
}

// Copies of a sink share one answer: a reply through the copy on another thread is seen by the
// original.
TEST(ReplySink, OneReplyFromAnyThreadAndDropping) {
  int answers = 0;
  {
    ReplySink sink([&answers](BridgeReply) { ++answers; });
    ReplySink copy = sink;
    std::thread t([copy] { copy.reply(BridgeReply::successJson(1)); });
    // The join comes before the counter is read, because a plain int may not be read while another
    // thread could write it.
    t.join();
    EXPECT_TRUE(sink.replied());
  }
  // Read after the sinks of the block are gone, so destroying them added no second answer.
  EXPECT_EQ(answers, 1);
  { ReplySink dropped([&answers](BridgeReply) { ++answers; }); }
  // A sink dropped without a reply does not call its handler; the count is still that of the first
  // block.
  EXPECT_EQ(answers, 1);
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test program.
// The first reply is made outside it and has to succeed.
TEST(ReplySinkDeathTest, ASecondReplyIsAProgrammingError) {
  ReplySink sink([](BridgeReply) {});
  sink.reply(BridgeReply::successJson(1));
  EXPECT_DEATH(sink.reply(BridgeReply::successJson(2)), "a command was answered twice");
}

// The texts reach the page, so they are compared letter by letter. The reader tells apart a
// missing key, a body of raw bytes, an argument without a name and a body that does not parse.
TEST(Arguments, ReaderTexts) {
  const BridgeBody body = BridgeBody::json(Json{{"event", "x"}});
  EXPECT_EQ(*readArgument(body, "listen", "event"), Json("x"));
  EXPECT_EQ(readArgument(body, "listen", "handler").error().message,
            "invalid args `handler` for command `listen`: command listen missing required key handler");
  // The last argument makes the key optional: a missing one reads as null and not as an error.
  EXPECT_EQ(*readArgument(body, "emit", "payload", true), Json());
  EXPECT_EQ(readArgument(BridgeBody::raw({1, 2}), "listen", "event").error().message,
            "invalid args `event` for command `listen`: command listen expected a value for key event but the IPC "
            "call used a bytes payload");
  EXPECT_EQ(readArgument(body, "listen", "").error().message,
            "invalid args `` for command `listen`: command listen has an argument with no name with a non-optional "
            "value");
  // A payload handed over as checked text that the library refuses after all: every read is a refusal with the
  // library's message, never a stop.
  const std::string refused = R"({"event":"\ud800"})";
  // The raw string keeps the backslash, so the parser sees the escape of a lone surrogate.
  // Building the body does not fail; the refusal appears when it is read.
  const BridgeBody unparsable = BridgeBody::checkedJson({refused.begin(), refused.end()});
  // Taken from the library at run time, so the test does not depend on its wording.
  const std::string message = libraryJsonCheck(refused).error().message;
  // The second round shows that a failed read leaves the body able to give the same error again.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(readArgument(unparsable, "listen", "event").error().message,
              "invalid args `event` for command `listen`: " + message);
    EXPECT_EQ(unparsable.asJson().error().message, message);
  }
  // Just the start of the text is fixed here; what follows may change without failing the test.
  EXPECT_TRUE(stateNotManagedText("state", "exit").starts_with("state not managed for field `state` on command `exit`."));
}

}  // namespace
}  // namespace quarvel
