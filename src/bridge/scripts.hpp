#pragma once
// The scripts the shell places in every document: template filling, the per-process IPC script, and the ordered
// list for one web view.

#include <string>
#include <string_view>
#include <vector>

#include "bridge/invoke_key.hpp"

namespace quarvel {

/// What differs between platforms in the page scripts; everything else is the same text everywhere.
struct ScriptPlatform {
  std::string osName;             // the scripts' `os_name`
  std::string pathSeparator;      // `sep`
  std::string pathDelimiter;      // `delimiter`
  std::string postMessageObject;  // the engine's object whose postMessage takes the page's message text

  /// "windows", "\" and ";", with the web view's message channel.
  static ScriptPlatform windows();
  /// "linux", "/" and ":", with the WebKit message handler "ipc".
  static ScriptPlatform linuxDesktop();
};

/// One value or raw placeholder and what replaces it.
struct TemplateValue {
  enum class Kind { Value, Raw };
  std::string_view name;
  Kind kind;
  /// For Value: the JSON text of the value. For Raw: the script text itself.
  std::string text;

  /// A text value: its JSON string literal.
  static TemplateValue string(std::string_view name, std::string_view value);
  /// Any JSON value, given as JSON text.
  static TemplateValue json(std::string_view name, std::string jsonText) {
    return {name, Kind::Value, std::move(jsonText)};
  }
  static TemplateValue raw(std::string_view name, std::string text) { return {name, Kind::Raw, std::move(text)}; }
};

/// Replaces every occurrence of every placeholder: `__TEMPLATE_<name>__` with `JSON.parse('<J>')` (backslashes
/// and single quotes in J escaped), `__RAW_<name>__` with the text. A placeholder the template lacks is ignored.
std::string fillTemplate(std::string_view tmpl, const std::vector<TemplateValue>& values);

/// Appends `JSON.parse('<J>')` to `out`, every backslash and single quote of J preceded by a backslash so that the
/// literal holds J exactly. False, with `out` unchanged, when the expression would be longer than `maxLength`.
bool appendJsonParseExpression(std::string& out, std::string_view json,
                               std::size_t maxLength = std::string::npos);
std::string jsonParseExpression(std::string_view json);

/// Whether JSON text written into a script as an object literal could lose a member: a member named `__proto__`
/// sets the literal's prototype instead of making a member.
bool literalWouldLoseMembers(std::string_view json);

/// JSON text as a script expression that yields exactly its value: the text itself, or `JSON.parse('...')` of it
/// when it is an object or array that a literal would not reproduce.
std::string jsonDataExpression(std::string_view json);

/// The text of one embedded script template by file name (for example "core.js").
std::string_view scriptTemplate(std::string_view name);

/// The IPC script, rendered once per process.
std::string renderIpcScript(const InvokeKey& key, const ScriptPlatform& platform);

/// The host's own first script, defining `window.ipc`.
std::string hostIpcScript(const ScriptPlatform& platform);

/// The listener-removal snippet, with the event name and listener id given as script expressions.
std::string unlistenSnippet(std::string_view eventExpression, std::string_view idExpression);

struct BridgeScript {
  std::string text;
  bool mainFrameOnly = true;
};

struct BridgeScriptInputs {
  std::string_view ipcScript;  // from renderIpcScript
  std::string_view windowLabel;
  std::string_view webviewLabel;
  bool freezePrototype = false;
  bool useHttpsScheme = false;
  const ScriptPlatform* platform = nullptr;
  /// The registered modules' page scripts, in registration order, not yet wrapped.
  std::vector<std::string> moduleScripts;
};

/// The list for one web view: base, IPC, metadata, initialization bundle, then each module script wrapped as
/// `(function () { ... })();`.
std::vector<BridgeScript> buildBridgeScripts(const BridgeScriptInputs& inputs);

/// The delivery function's and the listener store's global names.
inline constexpr std::string_view kListenersFunctionName = "__internal_unstable_listeners_function_id__";
inline constexpr std::string_view kListenersObjectName = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__SHELL_CHANNEL__|fetch";

}  // namespace quarvel
