#include "bridge/scripts.hpp"

#include <cstring>
#include <map>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/fatal.hpp"
#include "base/json.hpp"

namespace quarvel {

const std::map<std::string_view, std::span<const std::uint8_t>>& bridgeScriptTemplates();  // generated

ScriptPlatform ScriptPlatform::windows() { return {"windows", "\\", ";", "window.chrome.webview"}; }
ScriptPlatform ScriptPlatform::linuxDesktop() { return {"linux", "/", ":", "window.webkit.messageHandlers.ipc"}; }

TemplateValue TemplateValue::string(std::string_view name, std::string_view value) {
  return {name, Kind::Value, toJsonText(Json(std::string(value)))};
}

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

inline bool escapable(char c) { return c == '\\' || c == '\''; }

#if defined(__SSE2__)
inline __m128i escapableBytes(__m128i x) {
  return _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
}
// Whether 64 bytes at p hold nothing to escape; most blocks of real replies don't.
inline bool clean64(const char* p) {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(escapableBytes(_mm_loadu_si128(v)), escapableBytes(_mm_loadu_si128(v + 1))),
                                   _mm_or_si128(escapableBytes(_mm_loadu_si128(v + 2)), escapableBytes(_mm_loadu_si128(v + 3))));
  return _mm_movemask_epi8(any) == 0;
}
#endif

std::size_t countEscapable(std::string_view json) {
  std::size_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('\'');
  for (; i + 16 <= json.size(); i += 16) {
    if (i + 64 <= json.size() && clean64(json.data() + i)) {
      i += 48;
      continue;
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(json.data() + i));
    // No popcount instruction is assumed; escapes are sparse, so clearing bits is cheap.
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(
             _mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, quote))));
         mask; mask &= mask - 1)
      ++n;
  }
#endif
  for (; i < json.size(); ++i) n += escapable(json[i]);
  return n;
}

// Writes `json` to `dst` with a backslash before every backslash and single quote; `dst` has room for the
// result. Sixteen bytes at a time where the hardware allows, copying the runs between escapes whole.
void writeEscaped(std::string_view json, char* dst) {
  const char* src = json.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('\'');
  for (; i + 16 <= json.size(); i += 16) {
    if (i + 64 <= json.size() && clean64(src + i)) {
      std::memcpy(dst, src + i, 64);
      dst += 64;
      i += 48;
      continue;
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, quote))));
    if (!mask) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), x);
      dst += 16;
      continue;
    }
    if (i + 32 > json.size()) {  // near the end: no 16-byte loads past the input
      for (std::size_t k = 0; k < 16; ++k, mask >>= 1) {
        if (mask & 1) *dst++ = '\\';
        *dst++ = src[i + k];
      }
      continue;
    }
    // Each run between escapes goes out as one 16-byte store; the bytes it writes past the run are overwritten
    // by what follows (the output has 16 bytes of slack for the last one).
    std::size_t at = 0;
    while (mask) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + at)));
      dst += bit - at;
      *dst++ = '\\';
      *dst++ = src[i + bit];
      at = bit + 1;
      mask &= mask - 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + at)));
    dst += 16 - at;
  }
#endif
  for (; i < json.size(); ++i) {
    if (escapable(src[i])) *dst++ = '\\';
    *dst++ = src[i];
  }
}

}  // namespace

bool appendJsonParseExpression(std::string& out, std::string_view json, std::size_t maxLength) {
  constexpr std::string_view kOpen = "JSON.parse('", kClose = "')";
  const std::size_t length = kOpen.size() + json.size() + countEscapable(json) + kClose.size();
  if (length > maxLength) return false;
  const std::size_t at = out.size();
  out.resize(at + length + 16);  // slack for the escaper's last 16-byte store
  char* dst = out.data() + at;
  std::memcpy(dst, kOpen.data(), kOpen.size());
  writeEscaped(json, dst + kOpen.size());
  std::memcpy(dst + length - kClose.size(), kClose.data(), kClose.size());
  out.resize(at + length);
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
  const bool container = !json.empty() && (json[0] == '{' || json[0] == '[');
  return container && literalWouldLoseMembers(json) ? jsonParseExpression(json) : std::string(json);
}

std::string fillTemplate(std::string_view tmpl, const std::vector<TemplateValue>& values) {
  std::string out(tmpl);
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
  list.push_back({"Object.defineProperty(window.__SHELL_INTERNALS__, 'metadata', { value: " +
                  metadata.dump(-1, ' ', false, Json::error_handler_t::replace) + " });\n"});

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
  list.push_back({fillTemplate(scriptTemplate("init.js"),
                               {TemplateValue::raw("freeze_prototype",
                                                   in.freezePrototype ? "Object.freeze(Object.prototype);" : ""),
                                TemplateValue::raw("pattern_script", pattern),
                                TemplateValue::raw("ipc_script", dispatch), TemplateValue::raw("core_script", core),
                                TemplateValue::raw("event_initialization_script", events)})});

  for (const std::string& script : in.moduleScripts) list.push_back({"(function () { " + script + " })();\n"});
  return list;
}

}  // namespace quarvel
