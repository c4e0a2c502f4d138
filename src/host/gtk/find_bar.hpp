#pragma once
// Find in page: a bar over the top of the view, in the window's own style, with the text to find, the place of the
// shown match among all of them ("1 of 3"), next and previous, through the engine's find controller.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace quarvel {

/// Puts `content` (the widget that holds `view`) in an overlay with `view`'s find bar at its top, and returns the
/// overlay.
GtkWidget* holdWithFindBar(GtkWidget* content, WebKitWebView* view);

enum class FindStep { Open, Next, Previous, Close };

/// Does a step of finding in `view`'s bar: Open shows the bar with its text selected, Next and Previous move
/// through the matches (opening the bar when it is closed), Close hides it and clears the highlights. False when
/// the view has no find bar, or for Close when it is not open.
bool findInPage(WebKitWebView* view, FindStep step);

/// Whether `view`'s find bar is shown.
bool findBarOpen(WebKitWebView* view);

/// The count the bar shows for the match `index` (from 1) of `total`: "1 of 3"; "No matches" when there is none.
std::string findCountText(unsigned index, unsigned total);

}  // namespace quarvel
