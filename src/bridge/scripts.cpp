/*
 * Turns embedded script templates and per-view data into the scripts for a page. Template data
 * becomes JSON text first, then a JSON.parse call over an escaped single-quoted literal, while raw
 * text is spliced in as it stands. The render functions look up a template and fill it, and
 * buildBridgeScripts joins such pieces with the caller's IPC and module scripts.
 */
#include "bridge/scripts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>

#include "base/fatal.hpp"
#include "base/json.hpp"

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& bridgeScriptTemplates();  // generated

ScriptPlatform ScriptPlatform::windows() { return {"windows", "\\", ";", "window.chrome.webview"}; }
ScriptPlatform ScriptPlatform::linuxDesktop() { return {"linux", "/", ":", "window.webkit.messageHandlers.ipc"}; }

// The text is quoted twice on its way to the page, here as JSON and later as a script literal. A
// separator of one backslash becomes "\\" here and JSON.parse('"\\\\"') once filled in, which
// yields one backslash again.
TemplateValue TemplateValue::string(std::string_view name, std::string_view value) {
  return {name, Kind::Value, toJsonText(Json(std::string(value)))};
}

namespace {

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again. The placeholder must not be empty, as an empty one matches at every
// position.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

inline bool escapable(char c) { return c == '\\' || c == '\''; }

}  // namespace

bool appendJsonParseExpression(std::string& out, std::string_view json, std::size_t maxLength) {
  constexpr std::string_view kOpen = "JSON.parse('", kClose = "')";
  const std::size_t escaped = json.size() + static_cast<std::size_t>(std::count_if(json.begin(), json.end(), escapable));
  // The first test keeps the subtraction from wrapping. The wrapper takes 12 + 2 characters, so a
  // limit of 20 leaves room for 6 escaped ones.
  if (escaped > maxLength || kOpen.size() + kClose.size() > maxLength - escaped) return false;
  // Only the reservation can throw, before anything is written; the appends then fit in the room it made.
  out.reserve(out.size() + kOpen.size() + escaped + kClose.size());
  out.append(kOpen);
  std::size_t run = 0;  // the start of the text not yet written
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (!escapable(json[i])) continue;
    out.append(json.substr(run, i - run)).push_back('\\');
    run = i;
  }
  out.append(json.substr(run)).append(kClose);
  return true;
}

std::string jsonParseExpression(std::string_view json) {
  std::string out;
  appendJsonParseExpression(out, json);
  return out;
}

bool literalWouldLoseMembers(std::string_view json) {
  // Escapes are looked for too: a member name written with one still names __proto__. Over-matching costs only
  // the slower form.
  return json.find("__proto__") != std::string_view::npos || json.find("\\u") != std::string_view::npos;
}

std::string jsonDataExpression(std::string_view json) {
  // The first character decides, so the text must not begin with white space. A string that merely
  // contains __proto__ loses nothing as a literal.
  const bool container = !json.empty() && (json[0] == '{' || json[0] == '[');
  return container && literalWouldLoseMembers(json) ? jsonParseExpression(json) : std::string(json);
}

std::string fillTemplate(std::string_view tmpl, const std::vector<TemplateValue>& values) {
  std::string out(tmpl);
  // Values are applied in list order to the growing text, so a raw piece may hold placeholders of
  // values listed after it, but not of earlier ones.
  for (const TemplateValue& v : values) {
    if (v.kind == TemplateValue::Kind::Value)
      replaceAll(out, "__TEMPLATE_" + std::string(v.name) + "__", jsonParseExpression(v.text));
    else
      replaceAll(out, "__RAW_" + std::string(v.name) + "__", v.text);
  }
  return out;
}

std::string_view scriptTemplate(std::string_view name) {
  const auto& all = bridgeScriptTemplates();
  const auto it = all.find(name);
  if (it == all.end()) fatalStop("a page script template is missing from the build");
  return {reinterpret_cast<const char*>(it->second.data()), it->second.size()};
}

std::string renderIpcScript(const InvokeKey& key, const ScriptPlatform& platform) {
  return fillTemplate(scriptTemplate("ipc.js"),
                      {TemplateValue::raw("process_ipc_message_fn", std::string(scriptTemplate("process_ipc_message.js"))),
                       TemplateValue::string("os_name", platform.osName),
                       TemplateValue::string("fetch_channel_data_command", kFetchChannelDataCommand),
                       TemplateValue::string("invoke_key", key.text())});
}

std::string hostIpcScript(const ScriptPlatform& platform) {
  // Raw, because the script needs the object itself; a string value would give it only the name.
  return fillTemplate(scriptTemplate("host_ipc.js"), {TemplateValue::raw("post_message_object", platform.postMessageObject)});
}

std::string unlistenSnippet(std::string_view eventExpression, std::string_view idExpression) {
  return fillTemplate(scriptTemplate("unlisten.js"),
                      {TemplateValue::string("listeners_object_name", kListenersObjectName),
                       TemplateValue::raw("event", std::string(eventExpression)),
                       TemplateValue::raw("event_id", std::string(idExpression))});
}

std::vector<BridgeScript> buildBridgeScripts(const BridgeScriptInputs& in) {
  if (!in.platform) fatalStop("bridge scripts need a platform");
  const ScriptPlatform& platform = *in.platform;
  std::vector<BridgeScript> list;
  list.push_back({std::string(scriptTemplate("base.js"))});
  list.push_back({std::string(in.ipcScript)});

  // Labels go in as JSON string literals, written by the JSON writer.
  const nlohmann::ordered_json metadata = {{"currentWindow", {{"label", std::string(in.windowLabel)}}},
                                           {"currentWebview", {{"label", std::string(in.webviewLabel)}}}};
  // defineProperty throws unless its target is already an object, so this entry must stay behind
  // whatever creates it. Bad UTF-8 in a label is replaced, where dump would otherwise throw.
  list.push_back({"Object.defineProperty(window.__SHELL_INTERNALS__, 'metadata', { value: " +
                  metadata.dump(-1, ' ', false, Json::error_handler_t::replace) + " });\n"});

  // This part and the next three are filled separately, then placed raw into init.js, so each
  // takes its placeholders from its own list.
  const std::string pattern = fillTemplate(scriptTemplate("pattern.js"),
                                           {TemplateValue::json("pattern", R"({"pattern":"brownfield"})")});
  const std::string dispatch =
      fillTemplate(scriptTemplate("ipc_dispatch.js"), {TemplateValue::string("isolation_origin", "")});
  const std::string core = fillTemplate(scriptTemplate("core.js"),
                                        {TemplateValue::string("os_name", platform.osName),
                                         TemplateValue::string("protocol_scheme", in.useHttpsScheme ? "https" : "http")});
  const std::string events =
      fillTemplate(scriptTemplate("event_init.js"),
                   {TemplateValue::string("listeners_function_name", kListenersFunctionName),
                    TemplateValue::string("listeners_object_name", kListenersObjectName)});
  // With freezing off the entry is still needed: its empty text removes the placeholder, which
  // would otherwise stay in the script.
  list.push_back({fillTemplate(scriptTemplate("init.js"),
                               {TemplateValue::raw("freeze_prototype",
                                                   in.freezePrototype ? "Object.freeze(Object.prototype);" : ""),
                                TemplateValue::raw("pattern_script", pattern),
                                TemplateValue::raw("ipc_script", dispatch), TemplateValue::raw("core_script", core),
                                TemplateValue::raw("event_initialization_script", events)})});

  // The function scope keeps one module's top-level declarations from clashing with another's. The
  // closing brace follows on the same line, so a script must not end in an unterminated line
  // comment.
  for (const std::string& script : in.moduleScripts) list.push_back({"(function () { " + script + " })();\n"});
  return list;
}

}  // namespace quarvel
