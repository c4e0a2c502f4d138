#pragma once
// What the page's context menu offers, and the spelling checked in its text fields.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace quarvel {

/// The context menu keeps what works in this window: no item opens a new window (the window opens none) and none
/// offers developer tools.
void installContextMenu(WebKitWebView* view);

/// The spelling languages for the user's locale names (GLib's list, most wanted first: "de_DE.UTF-8", "de_DE",
/// "de", "C"): the plain language and region names, without a codeset or modifier, and US English where the locale
/// names none.
std::vector<std::string> spellingLanguages(const char* const* localeNames);

/// Checks spelling in the user's languages in `context`'s views, with suggestions in the context menu.
void checkSpelling(WebKitWebContext* context);

}  // namespace quarvel
