#pragma once
// The web view's settings (ICoreWebView2Settings up to ICoreWebView2Settings9), its profile's colour scheme
// (ICoreWebView2Profile::put_PreferredColorScheme) and the options a controller is made with
// (ICoreWebView2ControllerOptions up to ICoreWebView2ControllerOptions3), all on
// learn.microsoft.com/microsoft-edge/webview2/reference/win32/. Each keeps what the program set, so it reads back
// what it wrote, and tells the runtime of every change.
#include "com_kit.hpp"
#include "interfaces.hpp"

#include <WebView2.h>

#include <map>
#include <string>

namespace runtime_kit {

struct Settings : Object {
  std::map<std::string, BOOL> flags;  // by property name (IsScriptEnabled, ...): the ones the program set
  std::string userAgent;
  /// After every put_, with the property's name ("UserAgent" for the user agent); may be null.
  void (*onChange)(Settings*, const char* name) = nullptr;
};

extern const ICoreWebView2Settings9Vtbl settingsVtbl;

template <class T = Settings>
T* makeSettings() {
  return make<T>(&settingsVtbl, settingsInterfaces());
}

struct Profile : Object {
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME colorScheme = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
  void (*onChange)(Profile*) = nullptr;  // after put_PreferredColorScheme; may be null
};

extern const ICoreWebView2ProfileVtbl profileVtbl;

template <class T = Profile>
T* makeProfile() {
  return make<T>(&profileVtbl, {RUNTIME_KIT_IFACE(ICoreWebView2Profile)});
}

struct ControllerOptions : Object {
  BOOL privateMode = FALSE;
  bool hasBackground = false;  // put_DefaultBackgroundColor was called
  COREWEBVIEW2_COLOR background{};
};

ControllerOptions* makeControllerOptions();

/// "A,R,G,B", as the call log writes a colour.
std::string colour(COREWEBVIEW2_COLOR c);

}  // namespace runtime_kit
