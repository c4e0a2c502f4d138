/*
 * Implements the objects that hold the web view's settings, the profile's colour scheme and the
 * controller options. A setter stores the value in the object, then writes a log line; settings
 * and the profile then call onChange, which can therefore read the new value from the object. The
 * settings and profile vtables are visible outside this file because the templates in settings.hpp
 * make objects with them, also of derived types, while the options' vtable stays behind
 * makeControllerOptions.
 */
#define CINTERFACE
#define COBJMACROS
#include "settings.hpp"

#include "text.hpp"

namespace runtime_kit {

using runtime_text::escape;
using runtime_text::flag;
using runtime_text::narrow;
using runtime_text::taskString;
using runtime_text::widen;

namespace {

// Setters call this last. It does not compare old and new, so writing the same value twice calls
// onChange twice.
void changed(Settings* s, const char* name) {
  if (s->onChange) s->onChange(s, name);
}

}  // namespace

// A setting the program never set reads as its documented default (ICoreWebView2Settings through
// ICoreWebView2Settings9 on learn.microsoft.com): TRUE, but for password autosave and non-client regions.
#define RUNTIME_KIT_FLAG(setting, unset)                                                               \
  v.put_##setting = guarded("put_" #setting, [](ICoreWebView2Settings9* This, BOOL value) -> HRESULT { \
    auto* s = self<Settings>(This);                                                                    \
    s->flags[#setting] = value;                                                                        \
    trace(std::string("settings " #setting "=") + flag(value));                                        \
    changed(s, #setting);                                                                              \
    return S_OK;                                                                                       \
  });                                                                                                  \
  v.get_##setting = guarded("get_" #setting, [](ICoreWebView2Settings9* This, BOOL* out) -> HRESULT {  \
    const auto& flags = self<Settings>(This)->flags;                                                   \
    const auto it = flags.find(#setting);                                                              \
    *out = it == flags.end() ? (unset) : it->second;                                                   \
    return S_OK;                                                                                       \
  });

// One table of the newest version serves the older interfaces too, because a version's table
// begins with the slots of the version before it.
const ICoreWebView2Settings9Vtbl settingsVtbl = [] {
  auto v = stubbed<ICoreWebView2Settings9Vtbl>();
  // Each use fills in the put_ and get_ of one property, with the property's name as the key in
  // flags. The second argument is what get_ answers while that key is absent; it is not written to
  // the map. IsPasswordAutosaveEnabled, for example, reads FALSE at first, and once put_ has
  // stored TRUE the entry is found and get_ answers TRUE.
  RUNTIME_KIT_FLAG(IsScriptEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsWebMessageEnabled, TRUE)
  RUNTIME_KIT_FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsStatusBarEnabled, TRUE)
  RUNTIME_KIT_FLAG(AreDevToolsEnabled, TRUE)
  RUNTIME_KIT_FLAG(AreDefaultContextMenusEnabled, TRUE)
  RUNTIME_KIT_FLAG(AreHostObjectsAllowed, TRUE)
  RUNTIME_KIT_FLAG(IsZoomControlEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsBuiltInErrorPageEnabled, TRUE)
  RUNTIME_KIT_FLAG(AreBrowserAcceleratorKeysEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsPasswordAutosaveEnabled, FALSE)
  RUNTIME_KIT_FLAG(IsGeneralAutofillEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsPinchZoomEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsSwipeNavigationEnabled, TRUE)
  RUNTIME_KIT_FLAG(IsReputationCheckingRequired, TRUE)
  RUNTIME_KIT_FLAG(IsNonClientRegionSupportEnabled, FALSE)
  v.put_UserAgent = guarded("put_UserAgent", [](ICoreWebView2Settings9* This, LPCWSTR value) -> HRESULT {
    auto* s = self<Settings>(This);
    // A null value becomes an empty string in narrow, so it clears the user agent instead of
    // failing.
    s->userAgent = narrow(value);
    // Escaped because the program chooses this text, and a line break in it would split the log
    // entry in two.
    trace("settings UserAgent=" + escape(s->userAgent));
    changed(s, "UserAgent");
    return S_OK;
  });
  // Before any put_UserAgent this gives an empty string, not the browser's own user agent.
  v.get_UserAgent = guarded("get_UserAgent", [](ICoreWebView2Settings9* This, LPWSTR* out) -> HRESULT {
    *out = taskString(widen(self<Settings>(This)->userAgent));
    return S_OK;
  });
  return v;
}();

#undef RUNTIME_KIT_FLAG

const ICoreWebView2ProfileVtbl profileVtbl = [] {
  auto v = stubbed<ICoreWebView2ProfileVtbl>();
  v.put_PreferredColorScheme = guarded("put_PreferredColorScheme", [](ICoreWebView2Profile* This,
                                                                      COREWEBVIEW2_PREFERRED_COLOR_SCHEME value)
                                                                       -> HRESULT {
    auto* p = self<Profile>(This);
    p->colorScheme = value;
    // Values other than DARK and LIGHT are logged as "auto", while colorScheme keeps exactly what
    // was passed.
    trace("profile PreferredColorScheme=" + std::string(value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "dark"
                                                        : value == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "light"
                                                                                                              : "auto"));
    if (p->onChange) p->onChange(p);
    return S_OK;
  });
  return v;
}();

namespace {

const ICoreWebView2ControllerOptions3Vtbl controllerOptionsVtbl = [] {
  auto v = stubbed<ICoreWebView2ControllerOptions3Vtbl>();
  v.put_IsInPrivateModeEnabled = guarded("put_IsInPrivateModeEnabled", [](ICoreWebView2ControllerOptions3* This,
                                                                          BOOL value) -> HRESULT {
    self<ControllerOptions>(This)->privateMode = value;
    // The log shows 1 for any non-zero value; the field keeps the BOOL as it was given.
    trace("controller-options IsInPrivateModeEnabled=" + flag(value));
    return S_OK;
  });
  v.get_IsInPrivateModeEnabled = guarded("get_IsInPrivateModeEnabled", [](ICoreWebView2ControllerOptions3* This,
                                                                          BOOL* out) -> HRESULT {
    *out = self<ControllerOptions>(This)->privateMode;
    return S_OK;
  });
  v.put_DefaultBackgroundColor = guarded("put_DefaultBackgroundColor", [](ICoreWebView2ControllerOptions3* This,
                                                                          COREWEBVIEW2_COLOR value) -> HRESULT {
    auto* o = self<ControllerOptions>(This);
    // Needed beside the colour itself: an all-zero colour is a valid choice, transparent black,
    // and could not be told from one that was not set.
    o->hasBackground = true;
    o->background = value;
    trace("controller-options DefaultBackgroundColor=" + colour(value));
    return S_OK;
  });
  return v;
}();

}  // namespace

// The caller receives the single reference. A new object has private mode off and no background
// colour.
ControllerOptions* makeControllerOptions() {
  return make<ControllerOptions>(&controllerOptionsVtbl, controllerOptionsInterfaces());
}

// The components are bytes, which to_string writes as numbers: A=255, R=16, G=32, B=0 gives
// "255,16,32,0".
std::string colour(COREWEBVIEW2_COLOR c) {
  return std::to_string(c.A) + "," + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B);
}

}  // namespace runtime_kit
