/*
 * Checks how events travel between pages and the shell. Listeners are registered through the event
 * module, as a page's listen command would do, and end up in a registry that the bus consults on
 * each emit. The bus matches an emit rule against the listeners' targets and sends a web view one
 * script with the ids to call. The fixture's fake web view keeps its scripts, so tests clear them
 * after registering and then read what a single emit produced. Window events, the close rule and
 * the error texts are tested on the same path.
 */
#include "bridge/events.hpp"

#include <gtest/gtest.h>

#include "support/bridge_fakes.hpp"

namespace quarvel {
namespace {

using testing::RecordingWebview;

// Letters and digits outside ASCII are accepted, and so is the empty name. A lone 0xFF is not
// valid UTF-8 and is refused.
TEST(EventNames, Rule) {
  for (const char* ok : {"", "shell://resize", "a-b/c:d_e", "caf\xC3\xA9", "\xE4\xBA\x8B\xE4\xBB\xB6", "x1\xC2\xB2",
                         "\xD9\xA3"})
    EXPECT_TRUE(isValidEventName(ok)) << ok;
  // Delivery scripts put the name between single quotes, so a quote, backslash or newline in it
  // would end or alter that string.
  for (const char* bad : {"a b", "a.b", "a'b", "a\\b", "a\"b", "\xFF", "a\nb"}) EXPECT_FALSE(isValidEventName(bad)) << bad;
}

// The output has its keys in sorted order whatever the order of the input. Refused are a kind that
// needs a label without one, an unknown kind, and a value that is not an object.
TEST(EventTargets, JsonBothWays) {
  EXPECT_EQ(EventTarget::fromJson(Json{{"label", "main"}, {"kind", "WebviewWindow"}})->toJsonText(),
            R"({"kind":"WebviewWindow","label":"main"})");
  EXPECT_EQ(EventTarget::fromJson(Json{{"kind", "App"}})->toJsonText(), R"({"kind":"App"})");
  EXPECT_FALSE(EventTarget::fromJson(Json{{"kind", "Window"}}).ok());
  EXPECT_FALSE(EventTarget::fromJson(Json{{"kind", "Nope"}}).ok());
  EXPECT_FALSE(EventTarget::fromJson(Json("Any")).ok());
}

// Each result is a string with one digit per listener, in the order of the list: "1010000" means
// that Any and App are reached.
TEST(EventMatching, Table) {
  using K = EventTarget::Kind;
  const std::vector<EventTarget> listeners = {{K::Any, ""}, {K::AnyLabel, "main"}, {K::App, ""}, {K::Window, "main"},
                                              {K::Webview, "main"}, {K::WebviewWindow, "main"}, {K::Window, "other"}};
  auto reached = [&](const EmitRule& rule) {
    std::string out;
    for (std::size_t i = 0; i < listeners.size(); ++i) out.push_back(rule.reaches(listeners[i]) ? '1' : '0');
    return out;
  };
  //                                                          Any AnyL App Win Wv WvW other
  EXPECT_EQ(reached(EmitRule{}), "1111111");
  // A label target reaches every labelled kind with that label, and Any, but not App or the window
  // named "other".
  EXPECT_EQ(reached({EmitRule::Kind::Target, {K::AnyLabel, "main"}, {}}), "1101110");
  EXPECT_EQ(reached({EmitRule::Kind::Target, {K::App, ""}, {}}), "1010000");
  EXPECT_EQ(reached({EmitRule::Kind::Target, {K::Window, "main"}, {}}), "1101000");
  EXPECT_EQ(reached({EmitRule::Kind::Target, {K::Webview, "main"}, {}}), "1100100");
  EXPECT_EQ(reached({EmitRule::Kind::Target, {K::WebviewWindow, "main"}, {}}), "1100010");
  // The Window rule differs from a Window target: it also reaches the WebviewWindow listener of
  // that label but leaves out AnyLabel, which the target does the other way round.
  EXPECT_EQ(reached(EmitRule{EmitRule::Kind::Window, EventTarget{}, "main"}), "1001010");
}

// Holds one registry and one bus for a test. The modules made in the helpers are short-lived, but
// what they register stays in the registry.
class EventsTest : public ::testing::Test {
 protected:
  // The bus asks for the web views through this callback, so a test can change webviews_ and the
  // next emit uses the new list. registry_ is declared before bus_ because the bus is built on it.
  EventsTest() : bus_(registry_, [this] { return webviews_; }) {}
  void SetUp() override { webviews_ = {main_}; }
  // Registers a listener as a page would and returns the id from the reply, which is the number
  // that delivery scripts later list.
  std::uint32_t listen(const std::shared_ptr<RecordingWebview>& webview, const Json& args) {
    EventModule module(bus_);
    std::optional<BridgeReply> reply;
    ModuleCall call{*webview, "listen", BridgeBody::json(args), {}, ReplySink([&reply](BridgeReply r) { reply = r; }), {}};
    EXPECT_TRUE(module.acceptCall(call));
    EXPECT_TRUE(reply && reply->isSuccess());
    return static_cast<std::uint32_t>(std::stoul(std::get<std::string>(std::get<BridgeReply::Success>(reply->outcome).body)));
  }
  // Runs a command from main_ and folds the outcome into one value: the parsed result, an object
  // with "error" for a failure, or "no reply". A command with nothing to return gives null.
  Json command(const char* name, const Json& args) {
    EventModule module(bus_);
    std::optional<BridgeReply> reply;
    ModuleCall call{*main_, name, BridgeBody::json(args), {}, ReplySink([&reply](BridgeReply r) { reply = r; }), {}};
    EXPECT_TRUE(module.acceptCall(call));
    if (!reply) return "no reply";
    if (reply->isSuccess()) return parseJson(std::get<std::string>(std::get<BridgeReply::Success>(reply->outcome).body)).value();
    return Json{{"error", std::get<BridgeReply::Failure>(reply->outcome).json()}};
  }
  // Without a label the key is left out altogether, which is how the missing label error is
  // provoked.
  static Json target(const char* kind, const char* label = nullptr) {
    Json t{{"kind", kind}};
    if (label) t["label"] = label;
    return t;
  }
  ListenerRegistry registry_;
  std::vector<std::shared_ptr<const WebviewContext>> webviews_;
  EventBus bus_;
  std::shared_ptr<RecordingWebview> main_ = std::make_shared<RecordingWebview>();
};

TEST_F(EventsTest, ListenRegistersInPageAndShellAndDeliversInOneScript) {
  const std::uint32_t a = listen(main_, {{"event", "shell://resize"}, {"target", target("Window", "main")}, {"handler", 7}});
  const std::uint32_t b = listen(main_, {{"event", "shell://resize"}, {"target", target("Any")}, {"handler", 8}});
  listen(main_, {{"event", "shell://resize"}, {"target", target("AnyLabel", "main")}, {"handler", 9}});
  EXPECT_EQ(b, a + 1);
  ASSERT_EQ(main_->scripts.size(), 3u);
  EXPECT_NE(main_->scripts[0].find(R"(JSON.parse('{"kind":"Window","label":"main"}'))"), std::string::npos);
  EXPECT_NE(main_->scripts[0].find("configurable: true"), std::string::npos);
  // Three registration scripts are in the list; without this the count below would include them.
  main_->scripts.clear();
  WindowEvent resized{WindowEvent::Kind::Resized};
  resized.width = 1280;
  resized.height = 800;
  ASSERT_TRUE(emitWindowEvent(bus_, "main", resized, true).ok());
  // Window "main" and Any receive it, in one script; AnyLabel "main" does not.
  ASSERT_EQ(main_->scripts.size(), 1u);
  // The payload is written into the script as JSON with sorted keys, so height comes before width
  // although it was set second. Both ids go into one call.
  EXPECT_EQ(main_->scripts[0], "(function () { const fn = window['__internal_unstable_listeners_function_id__']; "
                               "fn && fn({event: 'shell://resize', payload: {\"height\":800,\"width\":1280}}, [" +
                                   std::to_string(a) + "," + std::to_string(b) + "]) })()");
  // unlisten removes it from the shell side.
  EXPECT_EQ(command("unlisten", {{"event", "shell://resize"}, {"eventId", a}}), Json());
  main_->scripts.clear();
  ASSERT_TRUE(emitWindowEvent(bus_, "main", resized, true).ok());
  // The id of the removed listener is gone, and the other one still receives the event.
  EXPECT_NE(main_->scripts.at(0).find("[" + std::to_string(b) + "]"), std::string::npos);
}

// The last argument of emitWindowEvent() decides the rule for drag events: with true they go to
// the label, which AnyLabel listeners match; with false they go to the window, which they do not.
TEST_F(EventsTest, DragEventsGoToAnyLabelWhenWebviewsShareTheWindowLabel) {
  listen(main_, {{"event", "shell://drag-drop"}, {"target", target("AnyLabel", "main")}, {"handler", 1}});
  WindowEvent drop{WindowEvent::Kind::DragDrop};
  drop.paths = {"/tmp/a.txt"};
  // Both positions are exact in binary, so their text in the script is predictable.
  drop.dragX = 10.5;
  drop.dragY = 20.25;
  main_->scripts.clear();
  ASSERT_TRUE(emitWindowEvent(bus_, "main", drop, true).ok());
  ASSERT_EQ(main_->scripts.size(), 1u);
  EXPECT_NE(main_->scripts[0].find(R"({"paths":["/tmp/a.txt"],"position":{"x":10.5,"y":20.25}})"), std::string::npos);
  main_->scripts.clear();
  ASSERT_TRUE(emitWindowEvent(bus_, "main", drop, false).ok());  // then to window "main": AnyLabel misses it
  EXPECT_TRUE(main_->scripts.empty());
}

// Five listeners wait for the same event, and a Window target must reach three of them.
TEST_F(EventsTest, EmitToWindowMainReceivers) {
  for (const Json& t : {target("Any"), target("AnyLabel", "main"), target("Window", "main"),
                        target("WebviewWindow", "main"), target("Webview", "main")})
    listen(main_, {{"event", "ping"}, {"target", t}, {"handler", 1}});
  main_->scripts.clear();
  EXPECT_EQ(command("emit_to", {{"target", target("Window", "main")}, {"event", "ping"}, {"payload", 5}}), Json());
  ASSERT_EQ(main_->scripts.size(), 1u);
  const std::string& s = main_->scripts[0];
  // The id list is the last bracket in the script, as the payload 5 has none. Its commas plus one
  // give the number of receivers.
  const std::string ids = s.substr(s.rfind('['));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ',') + 1, 3);  // Any, AnyLabel main, Window main
}

// True means that the window may close. A listener that names the window holds it back, while one
// for Any just hears the event.
TEST_F(EventsTest, TheCloseRule) {
  EXPECT_TRUE(requestClose(bus_, "main"));
  listen(main_, {{"event", "shell://close-requested"}, {"target", target("Any")}, {"handler", 1}});
  EXPECT_TRUE(requestClose(bus_, "main"));  // Any does not hold it
  listen(main_, {{"event", "shell://close-requested"}, {"target", target("WebviewWindow", "main")}, {"handler", 2}});
  main_->scripts.clear();
  EXPECT_FALSE(requestClose(bus_, "main"));
  EXPECT_EQ(main_->scripts.size(), 1u);  // the event is emitted either way
  // The listener names "main", so it does not hold a window with another label.
  EXPECT_TRUE(requestClose(bus_, "other"));
}

// The name is checked before the target: "a b" fails on the event, while the second call has a
// valid name and fails on the missing label.
TEST_F(EventsTest, ArgumentErrors) {
  EXPECT_EQ(command("listen", {{"event", "a b"}, {"target", target("Any")}, {"handler", 1}}),
            (Json{{"error", "invalid args `event` for command `listen`: Event name must include only alphanumeric "
                            "characters, `-`, `/`, `:` and `_`."}}));
  EXPECT_EQ(command("listen", {{"event", "caf\xC3\xA9"}, {"target", target("Window")}, {"handler", 1}}),
            (Json{{"error", "invalid args `target` for command `listen`: missing field `label` for event target kind "
                            "`Window`"}}));
  EXPECT_EQ(command("listen", {{"event", "x"}, {"target", target("Any")}}),
            (Json{{"error", "invalid args `handler` for command `listen`: command listen missing required key handler"}}));
  EXPECT_EQ(command("emit", {{"event", "x y"}}),
            (Json{{"error", "invalid args `event` for command `emit`: Event name must include only alphanumeric "
                            "characters, `-`, `/`, `:` and `_`."}}));
  EXPECT_EQ(command("emit", {{"event", "fine"}}), Json());  // payload optional
  EventModule module(bus_);
  // A command the module does not know is declined with false, which leaves the answer to the
  // caller.
  ModuleCall call{*main_, "other", BridgeBody::json({}), {}, ReplySink([](BridgeReply) {}), {}};
  EXPECT_FALSE(module.acceptCall(call));
}

// A name refused on the shell side has a text of its own, which includes the name. Delivery
// follows the order of webviews_ and stops at the first web view that does not take the script.
TEST_F(EventsTest, ShellEmitsCheckNamesAndStopAtAFailingWebview) {
  EXPECT_EQ(bus_.emit("bad name", Json()).error().message,
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
  auto failing = std::make_shared<RecordingWebview>(RecordingWebview::Options{.label = "a", .acceptsScripts = false});
  auto later = std::make_shared<RecordingWebview>(RecordingWebview::Options{.label = "b"});
  // The failing web view has to come first, or the later one would have its script before the
  // stop.
  webviews_ = {failing, later};
  listen(failing, {{"event", "e"}, {"target", target("Any")}, {"handler", 1}});
  listen(later, {{"event", "e"}, {"target", target("Any")}, {"handler", 1}});
  int shellCalls = 0;
  bus_.listenShell("e", [&shellCalls](const Json&) { ++shellCalls; });
  later->scripts.clear();
  // The emit still reports success, though neither the second web view nor the shell listener was
  // reached.
  ASSERT_TRUE(bus_.emit("e", Json()).ok());
  EXPECT_TRUE(later->scripts.empty());
  EXPECT_EQ(shellCalls, 0);
  // With the failing web view out of the list, its listener is still registered but no longer
  // stands in the way.
  webviews_ = {later};
  ASSERT_TRUE(bus_.emit("e", Json()).ok());
  EXPECT_EQ(later->scripts.size(), 1u);
  EXPECT_EQ(shellCalls, 1);
}

// The payload's shape depends on the kind: a position may be negative, a scale change nests its
// size, a theme is a plain string and a close request carries null.
TEST(WindowEvents, Payloads) {
  WindowEvent moved{WindowEvent::Kind::Moved};
  moved.x = -8;
  moved.y = 20;
  EXPECT_EQ(describeWindowEvent(moved).second, (Json{{"x", -8}, {"y", 20}}));
  WindowEvent scale{WindowEvent::Kind::ScaleChanged};
  scale.scaleFactor = 1.5;
  scale.width = 1920;
  scale.height = 1200;
  EXPECT_EQ(describeWindowEvent(scale).first, "shell://scale-change");
  EXPECT_EQ(toJsonText(describeWindowEvent(scale).second), R"({"scaleFactor":1.5,"size":{"height":1200,"width":1920}})");
  WindowEvent theme{WindowEvent::Kind::ThemeChanged};
  theme.dark = true;
  EXPECT_EQ(describeWindowEvent(theme).second, Json("dark"));
  EXPECT_EQ(describeWindowEvent(WindowEvent{WindowEvent::Kind::CloseRequested}).second, Json());
}

}  // namespace
}  // namespace quarvel
