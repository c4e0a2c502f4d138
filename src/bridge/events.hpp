#pragma once
// Page events: names, targets, the listener registry, the emit operations and the event command module.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatch.hpp"

namespace quarvel {

/// Letters and digits (as Unicode classes them) and "-", "/", ":", "_"; the empty name passes.
bool isValidEventName(std::string_view name);
inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

struct EventTarget {
  enum class Kind : std::uint8_t { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for the kinds that have one

  static EventTarget any() { return {}; }
  static EventTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
  static EventTarget anyLabel(std::string l) { return {Kind::AnyLabel, std::move(l)}; }
  /// Reads `{"kind": ..., "label": ...}`; fails on an unknown kind or a missing label.
  static Result<EventTarget> fromJson(const Json& value);
  /// Compact JSON with `kind` first.
  std::string toJsonText() const;
  bool hasLabel() const noexcept { return kind != Kind::Any && kind != Kind::App; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

/// Listener ids: one process-wide counter from 0.
std::uint32_t nextListenerId() noexcept;

/// Which listeners an emission reaches.
struct EmitRule {
  enum class Kind : std::uint8_t { All, Target, Window };
  Kind kind = Kind::All;
  EventTarget target;  // for Target
  std::string window;  // for Window

  bool reaches(const EventTarget& listener) const;
};

/// For each web view label, the listeners of each event name. One lock.
class ListenerRegistry {
 public:
  void add(const std::string& webview, const std::string& event, std::uint32_t id, EventTarget target);
  void remove(const std::string& webview, const std::string& event, std::uint32_t id);
  /// The ids of that web view's listeners of the event that the rule reaches.
  std::vector<std::uint32_t> matching(const std::string& webview, const std::string& event, const EmitRule& rule) const;
  /// Whether any web view has a listener of the event with target Window W or WebviewWindow W.
  bool holdsForWindow(const std::string& event, const std::string& window) const;

 private:
  struct Listener {
    std::uint32_t id;
    EventTarget target;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::vector<Listener>>, std::less<>> byWebview_;
};

/// The delivery script for one web view: the ids as a JSON array without spaces.
std::string eventDeliveryScript(std::string_view event, std::string_view payloadJson,
                                const std::vector<std::uint32_t>& ids);

/// The shell side of events: emits to the web views' listeners, then to the shell's own.
class EventBus {
 public:
  using Webviews = std::function<std::vector<std::shared_ptr<const WebviewContext>>()>;
  EventBus(ListenerRegistry& registry, Webviews webviews) : registry_(registry), webviews_(std::move(webviews)) {}

  /// Fails with "only alphanumeric, '-', '/', ':', '_' permitted for event names: {}".
  Result<void> emit(std::string_view event, const Json& payload);
  Result<void> emitTo(const EventTarget& target, std::string_view event, const Json& payload);
  Result<void> emitToWindow(std::string_view window, std::string_view event, const Json& payload);

  /// A listener of the shell's own; called after the web views.
  void listenShell(std::string event, std::function<void(const Json&)> handler);

  ListenerRegistry& registry() noexcept { return registry_; }

 private:
  Result<void> deliver(std::string_view event, const Json& payload, const EmitRule& rule);
  ListenerRegistry& registry_;
  Webviews webviews_;
  std::mutex shellMutex_;
  std::multimap<std::string, std::function<void(const Json&)>, std::less<>> shell_;
};

/// The event module "event": listen, unlisten, emit, emit_to.
class EventModule : public CommandModule {
 public:
  explicit EventModule(EventBus& bus) : bus_(bus) {}
  std::string_view name() const override { return "event"; }
  std::optional<std::string> pageScript(const ScriptPlatform&) const override;
  bool acceptCall(ModuleCall& call) override;

 private:
  EventBus& bus_;
};

/// The event name and payload of a window event.
std::pair<std::string_view, Json> describeWindowEvent(const WindowEvent& e);

/// Emits a window event with its receivers: to window W, or for drag events to AnyLabel W when every web view of
/// the window carries the window's label.
Result<void> emitWindowEvent(EventBus& bus, const std::string& window, const WindowEvent& e,
                             bool webviewsShareWindowLabel);

/// The close rule: a listener for "shell://close-requested" with target Window W or WebviewWindow W holds the
/// close (the window stays open); "Any" does not. The event is emitted to window W either way. Returns whether the
/// close may go ahead.
bool requestClose(EventBus& bus, const std::string& window);

/// "shell://window-created" / "shell://webview-created", to all.
Result<void> emitCreated(EventBus& bus, bool webview, const std::string& label);

}  // namespace quarvel
