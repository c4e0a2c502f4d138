#include "bridge/scripts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// The escaped text is written a chunk at a time, the room for each checked (and, where it must be, zero-filled)
// just before it is written. The chunks are small so that each fill is too: fills of a few kilobytes take the C
// library's string-store path, after which the writer's stores into that room ran at half their speed (a 16 MiB
// reply took 2.4 times as long with 4 KiB chunks as with 1 KiB ones).
constexpr std::size_t kEscapeChunk = 1024;
// The writers may store up to this many bytes past what they write; the string holds that much room beyond.
constexpr std::size_t kEscapeSlack = 64;

using EscapeFn = char* (*)(const char* src, std::size_t n, char* dst);

// The reference: a backslash before every backslash and single quote. Returns the end of what it wrote.
char* escapePortable(const char* src, std::size_t n, char* dst) {
  for (std::size_t i = 0; i < n; ++i) {
    if (escapable(src[i])) *dst++ = '\\';
    *dst++ = src[i];
  }
  return dst;
}

#if defined(__SSE2__)
inline __m128i escapableBytes(__m128i x) {
  return _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
}
inline unsigned escapeMask16(const char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(escapableBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
}
// One bit per byte of the 64 at p, set where the byte is escapable.
inline std::uint64_t escapeMask64(const char* p) {
  return std::uint64_t{escapeMask16(p)} | std::uint64_t{escapeMask16(p + 16)} << 16 |
         std::uint64_t{escapeMask16(p + 32)} << 32 | std::uint64_t{escapeMask16(p + 48)} << 48;
}
// Whether 64 bytes at p hold nothing to escape; most blocks of real replies don't.
inline bool clean64(const char* p) {
  const auto* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(escapableBytes(_mm_loadu_si128(v)), escapableBytes(_mm_loadu_si128(v + 1))),
                                   _mm_or_si128(escapableBytes(_mm_loadu_si128(v + 2)), escapableBytes(_mm_loadu_si128(v + 3))));
  return _mm_movemask_epi8(any) == 0;
}
inline void copy64(const char* src, char* dst) {
  for (int k = 0; k < 4; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src) + k));
}
#endif

std::size_t countEscapable(std::string_view json) {
  std::size_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= json.size(); i += 16) {
    if (i + 64 <= json.size() && clean64(json.data() + i)) {
      i += 48;
      continue;
    }
    // No popcount instruction is assumed; this runs only for replies near the size limit.
    for (unsigned mask = escapeMask16(json.data() + i); mask; mask &= mask - 1) ++n;
  }
#endif
  for (; i < json.size(); ++i) n += escapable(json[i]);
  return n;
}

#if defined(__SSE2__)
// Sixteen bytes at a time, copying the runs between escapes whole. It branches on every escape, so it suits
// sparse replies; it is what runs where no byte-shuffle instruction is found.
char* escapeSse2(const char* src, std::size_t n, char* dst) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (i + 64 <= n && clean64(src + i)) {
      copy64(src + i, dst);
      dst += 64;
      i += 48;
      continue;
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(escapableBytes(x)));
    if (!mask) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), x);
      dst += 16;
      continue;
    }
    if (i + 32 > n) {  // near the end: no 16-byte loads past the input
      dst = escapePortable(src + i, 16, dst);
      continue;
    }
    // Each run between escapes goes out as one 16-byte store; the bytes it writes past the run are overwritten
    // by what follows.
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
  return escapePortable(src + i, n - i, dst);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QUARVEL_ESCAPE_VARIANTS 1

// For every 8-bit mask of escapable bytes in a group of eight: the byte shuffle that spreads the group over 8 +
// popcount bytes, taking a backslash (lane 8 of the shuffled register) in front of each marked byte.
struct ExpandTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t length[256];
};
constexpr ExpandTable makeExpandTable() {
  ExpandTable t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned j = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask >> i & 1) t.shuffle[mask][j++] = 8;
      t.shuffle[mask][j++] = static_cast<std::uint8_t>(i);
    }
    t.length[mask] = static_cast<std::uint8_t>(j);
    for (; j < 16; ++j) t.shuffle[mask][j] = 0x80;  // zero; overwritten by the next group
  }
  return t;
}
constexpr ExpandTable kExpand = makeExpandTable();

// Eight bytes become 8 to 16 with one table shuffle and no branch on the data, so dense escapes cost no more than
// sparse ones; wholly clean 64-byte blocks are copied as they are.
__attribute__((target("ssse3"))) inline char* expandGroup(const char* src, unsigned mask, char* dst) {
  const __m128i x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), _mm_set1_epi8('\\'));
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.shuffle[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(x, shuffle));
  return dst + kExpand.length[mask];
}

__attribute__((target("ssse3"))) char* escapeSsse3(const char* src, std::size_t n, char* dst) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const std::uint64_t mask = escapeMask64(src + i);
    if (!mask) {
      copy64(src + i, dst);
      dst += 64;
      continue;
    }
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k)
      dst = expandGroup(src + i + 8 * k, static_cast<unsigned>(mask >> (8 * k)) & 0xFF, dst);
  }
  for (; i + 8 <= n; i += 8) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    dst = expandGroup(src + i, static_cast<unsigned>(_mm_movemask_epi8(escapableBytes(x))) & 0xFF, dst);
  }
  return escapePortable(src + i, n - i, dst);
}

// Sixty-four bytes at a time: each half of 32 is spread over 32 + popcount output bytes by one byte expansion, with
// the place each byte lands worked out by a bit deposit and extract, and backslashes filling the gaps. Every
// processor with the byte expansion also deposits and extracts bits quickly.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) char* escapeAvx512(const char* src, std::size_t n,
                                                                                         char* dst) {
  const __m512i backslash = _mm512_set1_epi8('\\'), quote = _mm512_set1_epi8('\'');
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_loadu_si512(src + i);
    const std::uint64_t mask =
        _cvtmask64_u64(_kor_mask64(_mm512_cmpeq_epi8_mask(x, backslash), _mm512_cmpeq_epi8_mask(x, quote)));
    if (!mask) {
      _mm512_storeu_si512(dst, x);
      dst += 64;
      continue;
    }
    for (unsigned half = 0; half < 2; ++half) {
      const std::uint64_t marks = half ? mask >> 32 : mask & 0xFFFFFFFFu;
      // Two output slots per input byte, a backslash slot then the byte's own. Extracting the slots in use
      // leaves the places of the bytes themselves in the output; the rest are backslashes.
      const std::uint64_t inUse = _pdep_u64(marks, 0x5555555555555555u) | 0xAAAAAAAAAAAAAAAAu;
      const std::uint64_t places = _pext_u64(0xAAAAAAAAAAAAAAAAu, inUse);
      const __m512i data = half ? _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0xEE) : x;
      _mm512_storeu_si512(dst, _mm512_mask_expand_epi8(backslash, _cvtu64_mask64(places), data));
      dst += 32 + _mm_popcnt_u64(marks);
    }
  }
  // The tail's instructions have no wide forms, and wide register state left dirty slows every one of them.
  _mm256_zeroupper();
  return escapeSsse3(src + i, n - i, dst);
}
#endif

EscapeFn escapeFunction(EscapeWriter writer) {
  switch (writer) {
#if defined(__SSE2__)
    case EscapeWriter::Sse2: return escapeSse2;
#endif
#if defined(QUARVEL_ESCAPE_VARIANTS)
    case EscapeWriter::Ssse3: return escapeSsse3;
    case EscapeWriter::Avx512: return escapeAvx512;
#endif
    default: return escapePortable;
  }
}

bool appendEscapedExpression(EscapeFn escape, std::string& out, std::string_view json, std::size_t maxLength) {
  constexpr std::string_view kOpen = "JSON.parse('", kClose = "')";
  constexpr std::size_t kFixed = kOpen.size() + kClose.size();
  // The escaped text is at most twice the input; only when that could pass the limit are the escapes counted
  // first, and then the exact length bounds the writing too.
  std::size_t exact = 0;
  const bool counted = maxLength < kFixed || json.size() > (maxLength - kFixed) / 2;
  if (counted) {
    exact = json.size() + countEscapable(json);
    if (exact > maxLength || kFixed > maxLength - exact) return false;
  }
  const std::size_t at = out.size();
  try {
    // Escapes are rarely more than one byte in eight, and reserving the worst case would double the memory the
    // script holds; a denser text grows the string once, to the worst case for what is left.
    const std::size_t guess =
        counted ? exact : std::min(2 * json.size(), std::max(json.size() + json.size() / 8, 2 * kEscapeChunk));
    out.reserve(at + kFixed + guess + kEscapeSlack);
    out.append(kOpen);
    std::size_t pos = out.size();
    for (std::size_t i = 0; i < json.size(); i += kEscapeChunk) {
      const std::size_t n = std::min(kEscapeChunk, json.size() - i);
      const std::size_t rest = counted ? exact - (pos - at - kOpen.size()) : 2 * (json.size() - i);
      const std::size_t room = pos + std::min(2 * n, rest) + kEscapeSlack;
      if (room > out.capacity()) {
        out.resize(pos);  // growing keeps only what the string holds
        out.reserve(pos + rest + kClose.size() + kEscapeSlack);
      }
      // A string cannot grow without being filled, so the room for the chunk is zero-filled just before the chunk
      // is written into it, while it is still in the first-level cache; the writer then overwrites it.
      if (room > out.size()) out.resize(room);
      char* dst = out.data() + pos;
      pos += static_cast<std::size_t>(escape(json.data() + i, n, dst) - dst);
    }
    out.resize(pos);
    out.append(kClose);
  } catch (...) {
    out.resize(at);
    throw;
  }
  return true;
}

}  // namespace

std::vector<EscapeWriter> supportedEscapeWriters() {
  std::vector<EscapeWriter> all{EscapeWriter::Portable};
#if defined(__SSE2__)
  all.push_back(EscapeWriter::Sse2);
#endif
#if defined(QUARVEL_ESCAPE_VARIANTS)
  if (__builtin_cpu_supports("ssse3")) all.push_back(EscapeWriter::Ssse3);
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("popcnt"))
    all.push_back(EscapeWriter::Avx512);
#endif
  return all;
}

bool appendJsonParseExpression(std::string& out, std::string_view json, std::size_t maxLength, EscapeWriter writer) {
  const std::vector<EscapeWriter> all = supportedEscapeWriters();
  if (std::find(all.begin(), all.end(), writer) == all.end()) writer = EscapeWriter::Portable;
  return appendEscapedExpression(escapeFunction(writer), out, json, maxLength);
}

bool appendJsonParseExpression(std::string& out, std::string_view json, std::size_t maxLength) {
  static const EscapeFn escape = escapeFunction(supportedEscapeWriters().back());
  return appendEscapedExpression(escape, out, json, maxLength);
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
