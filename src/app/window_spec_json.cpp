// Reading a window definition from JSON, strictly: every key known, none twice, every value of its type.
#include <functional>
#include <limits>
#include <unordered_map>

#include "app/manifest.hpp"

namespace quarvel {
namespace {

// Gives value errors one form: for the key "x" and "a number" the text is "invalid value for `x`:
// expected a number". The key is the spelling the input used, which may be an alias.
Error invalid(std::string_view key, std::string_view expected) {
  return Error{"invalid value for `" + std::string(key) + "`: expected " + std::string(expected)};
}

// The readValue overloads are picked by the type of `out`, and each assigns `out` only after its
// checks have passed. Here 0, 1 and "true" are refused; only a JSON boolean counts.
Result<void> readValue(const Json& j, bool& out, std::string_view key) {
  if (!j.is_boolean()) return invalid(key, "a boolean");
  out = j.get<bool>();
  return {};
}

// Integers and fractions both pass, so 800 and 800.5 are equally good. No range is checked:
// negative numbers are accepted too.
Result<void> readValue(const Json& j, double& out, std::string_view key) {
  if (!j.is_number()) return invalid(key, "a number");
  out = j.get<double>();
  return {};
}

Result<void> readValue(const Json& j, std::string& out, std::string_view key) {
  if (!j.is_string()) return invalid(key, "a text");
  out = j.get<std::string>();
  return {};
}

// Accepts 0 to 4294967295; 4294967296, -1 and 5.0 are refused. The test is on the stored number
// kind, so a Json built in code from a signed int is refused even when it is positive.
Result<void> readU32(const Json& j, std::uint32_t& out, std::string_view key) {
  // The kind is tested first because get would throw on a value that is not a number.
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return invalid(key, "an unsigned 32-bit integer");
  out = static_cast<std::uint32_t>(j.get<std::uint64_t>());
  return {};
}

// Callers that read arrays drop this error and report the form of the whole value instead, so its
// text matters little to them.
Result<void> readByte(const Json& j, std::uint8_t& out, std::string_view key) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 255) return invalid(key, "integers 0-255");
  out = static_cast<std::uint8_t>(j.get<std::uint64_t>());
  return {};
}

// The position in `names` is cast to the enum, so the names must follow the enumerators' order,
// starting from 0. With {"light", "dark"}, "dark" is index 1 and becomes Theme::Dark. The
// comparison is case-sensitive.
template <class E, std::size_t N>
Result<void> readEnum(const Json& j, E& out, std::string_view key, const std::array<std::string_view, N>& names,
                      std::string_view expected) {
  if (j.is_string()) {
    const auto& text = j.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (text == names[i]) {
        out = static_cast<E>(i);
        return {};
      }
    }
  }
  // Reached both by values that are not text and by texts that match no name.
  return invalid(key, expected);
}

Result<void> readValue(const Json& j, Theme& out, std::string_view key) {
  return readEnum(j, out, key, std::array<std::string_view, 2>{"light", "dark"}, "\"light\" or \"dark\"");
}
// These names begin with a capital, unlike those of the other enums, so "visible" is refused.
Result<void> readValue(const Json& j, TitleBarStyle& out, std::string_view key) {
  return readEnum(j, out, key, std::array<std::string_view, 3>{"Visible", "Transparent", "Overlay"},
                  "\"Visible\", \"Transparent\" or \"Overlay\"");
}
Result<void> readValue(const Json& j, BackgroundThrottling& out, std::string_view key) {
  return readEnum(j, out, key, std::array<std::string_view, 3>{"disabled", "suspend", "throttle"},
                  "\"disabled\", \"suspend\" or \"throttle\"");
}
Result<void> readValue(const Json& j, ScrollBarStyle& out, std::string_view key) {
  return readEnum(j, out, key, std::array<std::string_view, 2>{"default", "fluentOverlay"},
                  "\"default\" or \"fluentOverlay\"");
}

// Any text is accepted: what does not parse as a URL becomes a content path, as "index.html" does.
// A mistyped address therefore gives a path and not an error.
Result<void> readValue(const Json& j, WindowUrl& out, std::string_view key) {
  if (!j.is_string()) return invalid(key, "a URL or an application content path");
  const auto& text = j.get_ref<const std::string&>();
  if (auto url = Url::parse(text)) out = std::move(url).value();
  else out = AppContentPath{text};
  return {};
}

// The strict counterpart of the WindowUrl reader, used for `proxyUrl`: a text that does not parse
// is an error, with no fallback to a path.
Result<void> readValue(const Json& j, Url& out, std::string_view key) {
  if (!j.is_string()) return invalid(key, "an absolute URL");
  auto url = Url::parse(j.get_ref<const std::string&>());
  if (!url) return invalid(key, "an absolute URL");
  out = std::move(url).value();
  return {};
}

// Returns -1 for anything that is not a hex digit, which the colour reader tests before combining
// two digits.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both forms end in the same four bytes: "#101016" and [16, 16, 22] each give red 16, green 16,
// blue 22 and alpha 255.
Result<void> readValue(const Json& j, Color& out, std::string_view key) {
  constexpr std::string_view expected = "a colour (\"#rrggbb\", \"#rrggbbaa\", [r, g, b] or [r, g, b, a])";
  Color c;
  if (j.is_string()) {
    const auto& t = j.get_ref<const std::string&>();
    // The length is checked before t[0] is read. Sizes 7 and 9 leave an even number of digits
    // after "#", so t[i + 1] in the loop below stays inside the text.
    if ((t.size() != 7 && t.size() != 9) || t[0] != '#') return invalid(key, expected);
    // Alpha starts at 255 and keeps that value when only three components are given.
    std::uint8_t bytes[4] = {0, 0, 0, 255};
    // `i` steps over digit pairs and `k` over bytes: in "#10101680" the last pair is at i = 7, k =
    // 3 and gives 8 * 16 + 0 = 128.
    for (std::size_t i = 1, k = 0; i < t.size(); i += 2, ++k) {
      const int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
      if (hi < 0 || lo < 0) return invalid(key, expected);
      bytes[k] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    c = Color{bytes[0], bytes[1], bytes[2], bytes[3]};
  } else if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    std::uint8_t bytes[4] = {0, 0, 0, 255};
    for (std::size_t k = 0; k < j.size(); ++k)
      if (!readByte(j[k], bytes[k], key)) return invalid(key, expected);
    c = Color{bytes[0], bytes[1], bytes[2], bytes[3]};
  } else {
    return invalid(key, expected);
  }
  out = c;
  return {};
}

// Reads a small record strictly: only the listed members, each at most once (the JSON object cannot hold a
// name twice), all of them required unless `optional`.
Result<void> checkMembers(const Json& j, std::string_view key, std::initializer_list<std::string_view> allowed,
                          std::string_view expected) {
  // Anything but an object stops here, so the callers may use contains and at afterwards.
  if (!j.is_object()) return invalid(key, expected);
  for (const auto& [name, _] : j.items()) {
    bool known = false;
    for (auto a : allowed) known = known || name == a;
    if (!known) return Error{"unknown field `" + name + "` in `" + std::string(key) + "`"};
  }
  // An empty object passes as well. Whether a member is present is for the caller to check: the
  // margin and position readers demand both members, the effects reader none.
  return {};
}

Result<void> readValue(const Json& j, PreventOverflow& out, std::string_view key) {
  constexpr std::string_view expected = "a boolean or {\"width\": u32, \"height\": u32}";
  if (j.is_boolean()) {
    out = j.get<bool>();
    return {};
  }
  // A value that is neither boolean nor object, such as a number or null, gets its error from this
  // call.
  if (auto r = checkMembers(j, key, {"width", "height"}, expected); !r) return r;
  if (!j.contains("width") || !j.contains("height")) return invalid(key, expected);
  // Filled separately so that a bad height does not leave `out` with only the width changed.
  OverflowMargin m;
  if (auto r = readU32(j.at("width"), m.width, key); !r) return r;
  if (auto r = readU32(j.at("height"), m.height, key); !r) return r;
  out = m;
  return {};
}

Result<void> readValue(const Json& j, LogicalPosition& out, std::string_view key) {
  constexpr std::string_view expected = "{\"x\": number, \"y\": number}";
  if (auto r = checkMembers(j, key, {"x", "y"}, expected); !r) return r;
  if (!j.contains("x") || !j.contains("y") || !j.at("x").is_number() || !j.at("y").is_number())
    return invalid(key, expected);
  out = LogicalPosition{j.at("x").get<double>(), j.at("y").get<double>()};
  return {};
}

// Declared ahead because the WindowEffects reader below calls it for its optional members, while
// its definition comes later.
template <class T>
Result<void> readValue(const Json& j, std::optional<T>& out, std::string_view key);

// All members may be missing, so {} gives effects that are present but empty. Errors in a member
// carry the outer key: a text as radius is reported as an invalid value for `windowEffects`,
// expected a number.
Result<void> readValue(const Json& j, WindowEffects& out, std::string_view key) {
  constexpr std::string_view expected = "{\"effects\": [text], \"state\": text, \"radius\": number, \"color\": colour}";
  if (auto r = checkMembers(j, key, {"effects", "state", "radius", "color"}, expected); !r) return r;
  WindowEffects e;
  if (j.contains("effects")) {
    const Json& list = j.at("effects");
    // A null list is refused here, whereas null for state, radius or color means absent, since
    // those go through the optional reader.
    if (!list.is_array()) return invalid(key, expected);
    for (const Json& item : list) {
      if (!item.is_string()) return invalid(key, expected);
      e.effects.push_back(item.get<std::string>());
    }
  }
  if (j.contains("state"))
    if (auto r = readValue(j.at("state"), e.state, key); !r) return r;
  if (j.contains("radius"))
    if (auto r = readValue(j.at("radius"), e.radius, key); !r) return r;
  if (j.contains("color"))
    if (auto r = readValue(j.at("color"), e.color, key); !r) return r;
  out = std::move(e);
  return {};
}

// The size must be exactly 16. The bytes are collected in a local array, so a bad element leaves
// `out` as it was.
Result<void> readValue(const Json& j, std::array<std::uint8_t, 16>& out, std::string_view key) {
  if (!j.is_array() || j.size() != 16) return invalid(key, "an array of 16 integers 0-255");
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t k = 0; k < 16; ++k)
    if (!readByte(j[k], bytes[k], key)) return invalid(key, "an array of 16 integers 0-255");
  out = bytes;
  return {};
}

// An optional field: null means absent.
template <class T>
Result<void> readValue(const Json& j, std::optional<T>& out, std::string_view key) {
  // Only optional fields take null: "parent": null is fine, while "width": null fails as not being
  // a number.
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  // Calls the overload for the inner type. Overloads for standard types, such as std::array, must
  // stay above this definition, because argument-dependent lookup on those types does not search
  // this namespace.
  if (auto r = readValue(j, value, key); !r) return r;
  out = std::move(value);
  return {};
}

// One row of the field table. `key` is the main spelling, and `read` parses a value into the
// matching member, taking as its last argument the spelling found in the input, for use in errors.
struct Field {
  std::string_view key;
  std::vector<std::string_view> aliases;
  std::function<Result<void>(const Json&, WindowSpec&, std::string_view)> read;
};

// T is deduced from the member pointer and selects the readValue overload, so a row in the table
// never states its type. A member of a new type needs an overload of its own.
template <class T>
Field field(std::string_view key, T WindowSpec::*member, std::vector<std::string_view> aliases = {}) {
  return Field{key, std::move(aliases), [member](const Json& j, WindowSpec& spec, std::string_view written) {
                 return readValue(j, spec.*member, written);
               }};
}

// The single list of accepted keys. A member added to WindowSpec must get a row here, or its key
// is refused as unknown. A row's index identifies the field in spellings() and in the duplicate
// check, which works because the table does not change once built.
const std::vector<Field>& fields() {
  using W = WindowSpec;
  static const std::vector<Field> table = {
      field("label", &W::label),
      field("create", &W::create),
      field("url", &W::url),
      field("userAgent", &W::userAgent, {"user-agent"}),
      field("dragDropEnabled", &W::dragDropEnabled, {"drag-drop-enabled"}),
      field("center", &W::center),
      field("x", &W::x),
      field("y", &W::y),
      field("width", &W::width),
      field("height", &W::height),
      field("minWidth", &W::minWidth, {"min-width"}),
      field("minHeight", &W::minHeight, {"min-height"}),
      field("maxWidth", &W::maxWidth, {"max-width"}),
      field("maxHeight", &W::maxHeight, {"max-height"}),
      field("preventOverflow", &W::preventOverflow, {"prevent-overflow"}),
      field("resizable", &W::resizable),
      field("maximizable", &W::maximizable),
      field("minimizable", &W::minimizable),
      field("closable", &W::closable),
      field("title", &W::title),
      field("fullscreen", &W::fullscreen),
      field("focus", &W::focus),
      field("focusable", &W::focusable),
      field("transparent", &W::transparent),
      field("maximized", &W::maximized),
      field("visible", &W::visible),
      field("decorations", &W::decorations),
      field("alwaysOnBottom", &W::alwaysOnBottom, {"always-on-bottom"}),
      field("alwaysOnTop", &W::alwaysOnTop, {"always-on-top"}),
      field("visibleOnAllWorkspaces", &W::visibleOnAllWorkspaces, {"visible-on-all-workspaces"}),
      field("contentProtected", &W::contentProtected, {"content-protected"}),
      field("skipTaskbar", &W::skipTaskbar, {"skip-taskbar"}),
      field("windowClassname", &W::windowClassname),
      field("noRedirectionBitmap", &W::noRedirectionBitmap, {"no-redirection-bitmap"}),
      field("theme", &W::theme),
      field("titleBarStyle", &W::titleBarStyle, {"title-bar-style"}),
      field("trafficLightPosition", &W::trafficLightPosition, {"traffic-light-position"}),
      field("hiddenTitle", &W::hiddenTitle, {"hidden-title"}),
      field("acceptFirstMouse", &W::acceptFirstMouse, {"accept-first-mouse"}),
      field("tabbingIdentifier", &W::tabbingIdentifier, {"tabbing-identifier"}),
      field("additionalBrowserArgs", &W::additionalBrowserArgs, {"additional-browser-args"}),
      field("shadow", &W::shadow),
      field("windowEffects", &W::windowEffects, {"window-effects"}),
      field("incognito", &W::incognito),
      field("parent", &W::parent),
      field("proxyUrl", &W::proxyUrl, {"proxy-url"}),
      field("zoomHotkeysEnabled", &W::zoomHotkeysEnabled, {"zoom-hotkeys-enabled"}),
      field("browserExtensionsEnabled", &W::browserExtensionsEnabled, {"browser-extensions-enabled"}),
      field("useHttpsScheme", &W::useHttpsScheme, {"use-https-scheme"}),
      field("devtools", &W::devtools),
      field("backgroundColor", &W::backgroundColor, {"background-color"}),
      field("backgroundThrottling", &W::backgroundThrottling, {"background-throttling"}),
      field("javascriptDisabled", &W::javascriptDisabled, {"javascript-disabled"}),
      field("allowLinkPreview", &W::allowLinkPreview, {"allow-link-preview"}),
      field("disableInputAccessoryView", &W::disableInputAccessoryView,
            {"disable-input-accessory-view", "disable_input_accessory_view"}),
      field("dataDirectory", &W::dataDirectory, {"data-directory"}),
      field("dataStoreIdentifier", &W::dataStoreIdentifier, {"data-store-identifier"}),
      field("scrollBarStyle", &W::scrollBarStyle, {"scroll-bar-style"}),
      field("limitNavigationsToAppBoundDomains", &W::limitNavigationsToAppBoundDomains,
            {"limit-navigations-to-app-bound-domains"}),
      field("activityName", &W::activityName, {"activity-name"}),
      field("createdByActivityName", &W::createdByActivityName, {"created-by-activity-name"}),
      field("requestedBySceneIdentifier", &W::requestedBySceneIdentifier, {"requested-by-scene-identifier"}),
      field("generalAutofillEnabled", &W::generalAutofillEnabled, {"general-autofill-enabled"}),
  };
  return table;
}

// Every accepted spelling of a key, to its field's index.
const std::unordered_map<std::string_view, std::size_t>& spellings() {
  // Built once from fields(). The keys are views of the literals in that table and so outlive any
  // input.
  static const auto map = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    const auto& table = fields();
    for (std::size_t i = 0; i < table.size(); ++i) {
      // emplace keeps the first entry for a repeated key, so a spelling shared by two rows would
      // lead only to the earlier field; spellings must be unique across the table.
      m.emplace(table[i].key, i);
      for (auto alias : table[i].aliases) m.emplace(alias, i);
    }
    return m;
  }();
  return map;
}

}  // namespace

// Starts from WindowSpec's own defaults and overwrites a field for each key found. The first error
// ends the reading, and the partly filled spec is dropped.
Result<WindowSpec> readWindowSpec(const Json& object) {
  if (!object.is_object()) return Error{"a window definition must be a JSON object"};
  const auto& table = fields();
  const auto& names = spellings();
  // One slot per field, holding the spelling already used; an empty view means not given yet, as
  // no spelling is empty.
  std::vector<std::string_view> given(table.size());
  WindowSpec spec;
  for (const auto& [name, value] : object.items()) {
    const auto it = names.find(name);
    if (it == names.end()) return Error{"unknown field `" + name + "`"};
    const std::size_t index = it->second;
    // "minWidth" and "min-width" lead to the same index, so giving both is caught here although
    // the object holds them as two different names.
    if (!given[index].empty())
      return Error{"field `" + std::string(table[index].key) + "` given twice (as `" + std::string(given[index]) +
                   "` and `" + name + "`)"};
    // Stores the view from the static map, not one of `name`, so it does not depend on the loop
    // variable.
    given[index] = it->first;
    if (auto r = table[index].read(value, spec, name); !r) return r.error();
  }
  return spec;
}

// Repeated names have to be caught during parsing: a finished Json object holds each name once, so
// readWindowSpec could no longer see the repetition.
Result<WindowSpec> readWindowSpecText(std::string_view jsonText) {
  auto parsed = parseJson(jsonText);
  if (!parsed) return parsed.error();
  return readWindowSpec(*parsed);
}

}  // namespace quarvel
