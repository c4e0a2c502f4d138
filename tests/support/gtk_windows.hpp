#pragma once
// For programs that drive the real app from inside its GTK loop: find its web view, close its windows as a user
// would.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quarvel::testing {

/// The web view inside `widget` (a window holds it under the bar for downloads), if any.
inline WebKitWebView* webViewIn(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = webViewIn(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

/// The web view of one of the top-level windows, if any.
inline WebKitWebView* findWebView() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next) found = webViewIn(GTK_WIDGET(l->data));
  g_list_free(windows);
  return found;
}

/// Whether any top-level window is shown.
inline bool anyWindowVisible() {
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* l = windows; l; l = l->next) shown = shown || gtk_widget_get_visible(GTK_WIDGET(l->data));
  g_list_free(windows);
  return shown;
}

/// Asks every shown window to close, as its close button would.
inline void closeVisibleWindows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
  g_list_free(windows);
}

}  // namespace quarvel::testing
