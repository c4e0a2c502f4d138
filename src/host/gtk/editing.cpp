/*
 * Cuts the page's context menu down before it is shown, and turns on spell checking for the user's
 * locale. The menu handler runs at each opening: it prunes the engine's menu in place, submenus
 * included, and then decides whether a menu appears. Spelling is set on a web context, from GLib's
 * language names filtered to plain ones.
 */
#include "host/gtk/editing.hpp"

#include <algorithm>
#include <string_view>

#include "backend/backend.hpp"

namespace quarvel {

namespace {

bool deadInThisWindow(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

// Drops the dead items of `menu` and its submenus, and the separators left at an end or next to each other.
void prune(WebKitContextMenu* menu) {
  // Removing an item changes the menu's own list, so the walk goes over a copy. A removed item is
  // not touched again.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (deadInThisWindow(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
    else if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item))
      prune(sub);
  }
  g_list_free(items);
  // Separator, A, separator, separator, B, separator becomes A, separator, B, separator here; the
  // step below drops the last one.
  bool lastWasSeparator = true;  // a separator first goes too
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && lastWasSeparator) webkit_context_menu_remove(menu, item);
    else lastWasSeparator = separator;
  }
  g_list_free(items);
  // Runs are already down to one separator, so looking at the last item alone is enough.
  const guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

}  // namespace

void installContextMenu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                     callbackBarrier([menu] { prune(menu); });
                     // Nothing left to offer: no menu at all rather than an empty one.
                     return webkit_context_menu_get_n_items(menu) == 0;
                   }),
                   nullptr);
}

std::vector<std::string> spellingLanguages(const char* const* localeNames) {
  std::vector<std::string> out;
  // A null list counts as an empty one and ends in the fallback.
  for (const char* const* n = localeNames; n && *n; ++n) {
    const std::string_view name(*n);
    if (name.empty() || name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string_view::npos)
      continue;
    // Keeps the first of equal names, so the user's order of preference stands.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  }
  if (out.empty()) out.emplace_back("en_US");
  return out;
}

void checkSpelling(WebKitWebContext* context) {
  const std::vector<std::string> languages = spellingLanguages(g_get_language_names());
  std::vector<const gchar*> list;
  // The pointers lead into the strings of `languages`, which must stay unchanged until the call
  // below is done.
  for (const std::string& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  // Languages without a dictionary on the system are left out by the engine.
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace quarvel
