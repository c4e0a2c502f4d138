#pragma once
// The browser keys a user of the window keeps: back and forward, reload, stop, print and find, from the keyboard and
// from the mouse's side buttons. There are no zoom keys and no key for developer tools.

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

namespace quarvel {

enum class BrowserAction { None, Back, Forward, Reload, ReloadBypassingCache, Stop, Print, Find, FindNext,
                           FindPrevious, CloseFind };

/// What a key press asks for. Lock keys are ignored; Esc closes the find bar while it is `finding`, else stops
/// only while the view is `loading`.
BrowserAction browserActionForKey(guint keyval, GdkModifierType state, bool loading, bool finding = false);

/// What a press of mouse button `button` asks for: 8 goes back, 9 forward.
BrowserAction browserActionForButton(guint button);

/// Gives `view` those keys and buttons. A key reaches the page first and acts only when the page leaves it
/// unhandled; the side buttons act at once.
void installBrowserKeys(WebKitWebView* view);

}  // namespace quarvel
