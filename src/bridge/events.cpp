/*
 * Carries named events with JSON payloads between pages, the shell and windows. A page's listen
 * command records a listener id in ListenerRegistry under the web view's label; EventBus::deliver
 * later asks the registry which ids an EmitRule reaches in each web view, runs one script there
 * with those ids, and then calls the shell's handlers. Window events take the same path once
 * describeWindowEvent has given them a name and payload. The registry and the shell handlers have
 * separate mutexes, and neither is held while delivery scripts or handlers run.
 */
#include "bridge/events.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "bridge/modules.hpp"

namespace quarvel {

// The encoding is checked before decoding. Quotes, backslashes and spaces are refused, and
// eventDeliveryScript relies on that when it places the name between single quotes.
bool isValidEventName(std::string_view name) {
  if (!isValidUtf8(name)) return false;
  for (const char32_t cp : decodeUtf8(name)) {
    if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
    if (!unicode::isNumeric(cp) && !unicode::isAlphabetic(cp)) return false;
  }
  return true;
}

namespace {
// The order must match the enumerators of EventTarget::Kind: fromJson casts an index to a kind and
// toJsonText uses a kind as an index. "Window", at index 3, becomes the kind with value 3.
constexpr std::array<std::string_view, 6> kKindNames = {"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
}

Result<EventTarget> EventTarget::fromJson(const Json& value) {
  if (!value.is_object() || !value.contains("kind") || !value.at("kind").is_string())
    return Error{"expected an event target with a `kind`"};
  const std::string& kind = value.at("kind").get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kind != kKindNames[i]) continue;
    EventTarget t{static_cast<Kind>(i), {}};
    // A label is required only for kinds that carry one; for the others a label in the JSON is
    // ignored.
    if (t.hasLabel()) {
      if (!value.contains("label") || !value.at("label").is_string())
        return Error{"missing field `label` for event target kind `" + kind + "`"};
      t.label = value.at("label").get<std::string>();
    }
    return t;
  }
  return Error{"unknown variant `" + kind + "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
               "`WebviewWindow`"};
}

std::string EventTarget::toJsonText() const {
  // The ordered type keeps "kind" ahead of "label" in the text.
  nlohmann::ordered_json j;
  j["kind"] = std::string(kKindNames[static_cast<std::size_t>(kind)]);
  if (hasLabel()) j["label"] = label;
  // Invalid UTF-8 in a label is written as the replacement character; the default handler would
  // throw instead.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint32_t nextListenerId() noexcept {
  // One counter serves the whole process, so ids from different web views do not collide until it
  // wraps after 2^32 calls. Being atomic, it needs no lock.
  static std::atomic<std::uint32_t> counter{0};
  return counter.fetch_add(1);
}

bool EmitRule::reaches(const EventTarget& l) const {
  using K = EventTarget::Kind;
  // A listener on Any hears every emission, whatever the rule, so this test comes before the rule
  // is looked at.
  if (l.kind == K::Any) return true;
  switch (kind) {
    case Kind::All:
      return true;
    // This differs from a Target rule of kind Window: it also reaches WebviewWindow listeners of
    // that label, but not AnyLabel ones.
    case Kind::Window:
      return (l.kind == K::Window || l.kind == K::WebviewWindow) && l.label == window;
    case Kind::Target:
      break;
  }
  switch (target.kind) {
    case K::Any: return true;
    case K::App: return l.kind == K::App;
    // Emitting to AnyLabel "main" reaches listeners of all four labelled kinds named "main", but
    // not an App listener.
    case K::AnyLabel:
      return l.label == target.label && (l.kind == K::AnyLabel || l.kind == K::Window || l.kind == K::Webview ||
                                         l.kind == K::WebviewWindow);
    case K::Window:
    case K::Webview:
    case K::WebviewWindow:
      // Emitting to Window "main" reaches Window "main" and AnyLabel "main", but not WebviewWindow
      // "main".
      return l.label == target.label && (l.kind == K::AnyLabel || l.kind == target.kind);
  }
  return false;
}

void ListenerRegistry::add(const std::string& webview, const std::string& event, std::uint32_t id, EventTarget target) {
  std::lock_guard<std::mutex> lock(mutex_);
  byWebview_[webview][event].push_back({id, std::move(target)});
}

void ListenerRegistry::remove(const std::string& webview, const std::string& event, std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto w = byWebview_.find(webview);
  if (w == byWebview_.end()) return;
  const auto e = w->second.find(event);
  if (e == w->second.end()) return;
  // The list stays in the map even when it becomes empty; matching then finds no ids in it. An
  // unknown label, event or id changes nothing.
  std::erase_if(e->second, [id](const Listener& l) { return l.id == id; });
}

std::vector<std::uint32_t> ListenerRegistry::matching(const std::string& webview, const std::string& event,
                                                      const EmitRule& rule) const {
  // Lookups use find rather than indexing, so asking about a web view without listeners adds no
  // entry. The ids are returned as a copy, in the order the listeners were added.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint32_t> ids;
  const auto w = byWebview_.find(webview);
  if (w == byWebview_.end()) return ids;
  const auto e = w->second.find(event);
  if (e == w->second.end()) return ids;
  for (const Listener& l : e->second)
    if (rule.reaches(l.target)) ids.push_back(l.id);
  return ids;
}

bool ListenerRegistry::holdsForWindow(const std::string& event, const std::string& window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every web view is searched, because a listener is filed under the page that registered it, not
  // under the window it targets. Listeners on Any or AnyLabel do not count here.
  for (const auto& [webview, events] : byWebview_) {
    const auto e = events.find(event);
    if (e == events.end()) continue;
    for (const Listener& l : e->second)
      if ((l.target.kind == EventTarget::Kind::Window || l.target.kind == EventTarget::Kind::WebviewWindow) &&
          l.target.label == window)
        return true;
  }
  return false;
}

std::string eventDeliveryScript(std::string_view event, std::string_view payloadJson,
                                const std::vector<std::uint32_t>& ids) {
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) list.push_back(',');
    list += std::to_string(ids[i]);
  }
  list.push_back(']');
  // For ids 3 and 7 the call ends in "[3,7]". The "fn &&" guard makes the script do nothing in a
  // page that has not defined the listener function.
  return "(function () { const fn = window['" + std::string(kListenersFunctionName) + "']; fn && fn({event: '" +
         std::string(event) + "', payload: " + jsonDataExpression(payloadJson) + "}, " + list + ") })()";
}

// The name is checked before anything is sent, and a bad name is the only error returned. Pages
// come first and shell handlers after them, so the early return in the loop also skips the
// handlers.
Result<void> EventBus::deliver(std::string_view event, const Json& payload, const EmitRule& rule) {
  if (!isValidEventName(event))
    return Error{"only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(event)};
  const std::string name(event);
  std::optional<std::string> payloadJson;  // written once, and only when some listener takes it
  for (const auto& webview : webviews_()) {
    const auto ids = registry_.matching(webview->label(), name, rule);
    if (ids.empty()) continue;
    if (!payloadJson) payloadJson = toJsonText(payload);
    // A web view that cannot take the script ends this emission, silently.
    if (!webview->evaluateScript(eventDeliveryScript(name, *payloadJson, ids))) return {};
  }
  // Working on copies lets a handler emit again or call listenShell without deadlocking on
  // shellMutex_. The rule is not consulted here, so shell handlers also get events aimed at one
  // target.
  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard<std::mutex> lock(shellMutex_);
    for (auto [it, end] = shell_.equal_range(name); it != end; ++it) handlers.push_back(it->second);
  }
  for (const auto& h : handlers) h(payload);
  return {};
}

Result<void> EventBus::emit(std::string_view event, const Json& payload) { return deliver(event, payload, {}); }

Result<void> EventBus::emitTo(const EventTarget& target, std::string_view event, const Json& payload) {
  // With Any there is nothing to compare, so this becomes a plain emission.
  if (target.kind == EventTarget::Kind::Any) return emit(event, payload);
  EmitRule rule;
  rule.kind = EmitRule::Kind::Target;
  rule.target = target;
  return deliver(event, payload, rule);
}

Result<void> EventBus::emitToWindow(std::string_view window, std::string_view event, const Json& payload) {
  EmitRule rule;
  rule.kind = EmitRule::Kind::Window;
  rule.window = std::string(window);
  return deliver(event, payload, rule);
}

// The name is not checked here, but a handler under a name that isValidEventName refuses would
// never run, since deliver rejects that name first.
void EventBus::listenShell(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard<std::mutex> lock(shellMutex_);
  shell_.emplace(std::move(event), std::move(handler));
}

std::optional<std::string> EventModule::pageScript(const ScriptPlatform&) const { return eventModuleScript(); }

namespace {

// An argument of an event command, decoded; failures carry the "invalid args" text.
Result<std::string> eventArgument(const ModuleCall& call, std::string_view key) {
  // Errors from readArgument already carry the full "invalid args" text and are passed on as they
  // are; the later checks add it themselves.
  auto v = readArgument(call.body, call.command, key);
  if (!v) return v.error();
  if (!v->is_string()) return Error{invalidArgsText(key, call.command, "invalid type: expected a string")};
  std::string name = v->get<std::string>();
  if (!isValidEventName(name)) return Error{invalidArgsText(key, call.command, kEventNameRule)};
  return name;
}

Result<EventTarget> targetArgument(const ModuleCall& call) {
  auto v = readArgument(call.body, call.command, "target");
  if (!v) return v.error();
  auto t = EventTarget::fromJson(*v);
  if (!t) return Error{invalidArgsText("target", call.command, t.error().message)};
  return t;
}

Result<std::uint32_t> u32Argument(const ModuleCall& call, std::string_view key) {
  auto v = readArgument(call.body, call.command, key);
  if (!v) return v.error();
  // Integers built in code are signed JSON numbers; parsed ones are unsigned. Both count when in range.
  const bool inRange = v->is_number_integer() && (v->is_number_unsigned() ? v->get<std::uint64_t>() <= 0xFFFFFFFFu
                                                                          : v->get<std::int64_t>() >= 0 &&
                                                                                v->get<std::int64_t>() <= 0xFFFFFFFF);
  // 4294967295 is accepted; 4294967296, -1 and 1.0 are refused, the last because a floating-point
  // number does not count as an integer.
  if (!inRange) return Error{invalidArgsText(key, call.command, "invalid type: expected an unsigned 32-bit number")};
  return static_cast<std::uint32_t>(v->get<std::int64_t>());
}

}  // namespace

bool EventModule::acceptCall(ModuleCall& call) {
  const std::string& c = call.command;
  // Returning false without a reply lets the dispatcher refuse the call. From here on, each path
  // replies exactly once and returns true.
  if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to") return false;
  // Callers write "return fail(e), true": the comma sends the refusal first and then reports the
  // call as accepted.
  auto fail = [&call](const Error& e) { call.reply.reply(BridgeReply::refusal(e.message)); };
  if (c == "listen") {
    auto event = eventArgument(call, "event");
    if (!event) return fail(event.error()), true;
    auto target = targetArgument(call);
    if (!target) return fail(target.error()), true;
    auto handler = u32Argument(call, "handler");
    if (!handler) return fail(handler.error()), true;
    // The id is drawn only after all three arguments have been decoded, so a refused call uses
    // none up.
    const std::uint32_t id = nextListenerId();
    // The page's script is issued before the registry learns the id, so an emission from another
    // thread cannot pick the id before this script has been handed over.
    call.webview.evaluateScript(fillTemplate(scriptTemplate("listen.js"),
                                             {TemplateValue::string("listeners_object_name", kListenersObjectName),
                                              TemplateValue::string("event", *event),
                                              TemplateValue::json("listener_id", std::to_string(id)),
                                              TemplateValue::json("target", target->toJsonText()),
                                              TemplateValue::json("handler_id", std::to_string(*handler))}));
    bus_.registry().add(call.webview.label(), *event, id, *target);
    call.reply.reply(BridgeReply::successJson(id));
    return true;
  }
  if (c == "unlisten") {
    auto event = eventArgument(call, "event");
    if (!event) return fail(event.error()), true;
    auto id = u32Argument(call, "eventId");
    if (!id) return fail(id.error()), true;
    // The caller's own label is the key, so a page can remove only listeners registered from its
    // own web view. An id that is not there still gets a success reply.
    bus_.registry().remove(call.webview.label(), *event, *id);
    call.reply.reply(BridgeReply::successJson(Json()));
    return true;
  }
  // The target is read before the event name, so when both are bad the reply names the target.
  std::optional<EventTarget> target;
  if (c == "emit_to") {
    auto t = targetArgument(call);
    if (!t) return fail(t.error()), true;
    target = *t;
  }
  auto event = eventArgument(call, "event");
  if (!event) return fail(event.error()), true;
  // The payload is optional: a call without one emits null.
  auto payload = readArgument(call.body, call.command, "payload", true);
  if (!payload) return fail(payload.error()), true;
  // Shell handlers run inside this call, before the reply. When the call came through
  // ModuleRegistry::dispatch, its lock is still held, so such a handler must not call back into
  // that registry.
  const Result<void> sent = target ? bus_.emitTo(*target, *event, *payload) : bus_.emit(*event, *payload);
  if (!sent) return fail(sent.error()), true;
  call.reply.reply(BridgeReply::successJson(Json()));
  return true;
}

// The names are string literals, so the returned view stays valid. Events without data carry null.
std::pair<std::string_view, Json> describeWindowEvent(const WindowEvent& e) {
  using K = WindowEvent::Kind;
  // Built on demand, because only the enter, over and drop events report a position.
  auto position = [&e] { return Json{{"x", e.dragX}, {"y", e.dragY}}; };
  switch (e.kind) {
    case K::Resized: return {"shell://resize", Json{{"width", e.width}, {"height", e.height}}};
    case K::Moved:
      return {"shell://move", Json{{"x", static_cast<std::int32_t>(e.x)}, {"y", static_cast<std::int32_t>(e.y)}}};
    case K::CloseRequested: return {"shell://close-requested", Json()};
    case K::Destroyed: return {"shell://destroyed", Json()};
    case K::Focused: return {"shell://focus", Json()};
    case K::Blurred: return {"shell://blur", Json()};
    case K::ScaleChanged:
      return {"shell://scale-change",
              Json{{"scaleFactor", e.scaleFactor}, {"size", {{"width", e.width}, {"height", e.height}}}}};
    case K::ThemeChanged: return {"shell://theme-changed", Json(e.dark ? "dark" : "light")};
    case K::DragEnter: return {"shell://drag-enter", Json{{"paths", e.paths}, {"position", position()}}};
    case K::DragOver: return {"shell://drag-over", Json{{"position", position()}}};
    case K::DragDrop: return {"shell://drag-drop", Json{{"paths", e.paths}, {"position", position()}}};
    case K::DragLeave: return {"shell://drag-leave", Json()};
  }
  return {"", Json()};
}

Result<void> emitWindowEvent(EventBus& bus, const std::string& window, const WindowEvent& e,
                             bool webviewsShareWindowLabel) {
  const auto [name, payload] = describeWindowEvent(e);
  using K = WindowEvent::Kind;
  const bool drag = e.kind == K::DragEnter || e.kind == K::DragOver || e.kind == K::DragDrop || e.kind == K::DragLeave;
  // An AnyLabel target also reaches Webview and AnyLabel listeners of that label, which the window
  // rule below leaves out.
  if (drag && webviewsShareWindowLabel) return bus.emitTo(EventTarget::anyLabel(window), name, payload);
  return bus.emitToWindow(window, name, payload);
}

bool requestClose(EventBus& bus, const std::string& window) {
  // Asked before the event goes out, so a listener that removes itself in response does not change
  // the answer. True means that no listener holds the close; the event is sent either way.
  const bool held = bus.registry().holdsForWindow("shell://close-requested", window);
  (void)bus.emitToWindow(window, "shell://close-requested", Json());
  return !held;
}

// A plain emission without a target, since no listener could yet be expected to name the new
// label.
Result<void> emitCreated(EventBus& bus, bool webview, const std::string& label) {
  return bus.emit(webview ? "shell://webview-created" : "shell://window-created", Json{{"label", label}});
}

}  // namespace quarvel
