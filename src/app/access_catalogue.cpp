// The permission catalogue of the core command modules. One row per module: its commands, and the commands its
// default set allows, in the set's order. Every permission is derived from these rows.
#include <array>

#include "app/access.hpp"

namespace quarvel {
namespace {

// The views point at string literals, so a row owns no text and stays valid for the life of the
// process.
struct ModuleRow {
  // Bare module name; the "core:" prefix is added only when the manifest is stored.
  std::string_view module;
  // Underscored command names. Each one yields an allow and a deny permission, so a command left
  // out here has neither.
  std::vector<std::string_view> commands;
  // Each name must also stand in `commands`: references are built from the text alone, and a stray
  // name would refer to a permission that is not created. The order here is the order of the
  // references in the set.
  std::vector<std::string_view> defaults;
};

// Built on the first call and then shared by reference; initialisation of a function-local static
// is thread-safe, so callers need no set-up step.
const std::vector<ModuleRow>& moduleRows() {
  static const std::vector<ModuleRow> rows = {
      {"app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "shell_version", "supports_multiple_windows", "version"},
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
        "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}, {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
      {"webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
        "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
  };
  return rows;
}

// "set_title" -> "set-title".
std::string dashed(std::string_view command) {
  // A view cannot be written through, so the change is made in a copy. Names without an
  // underscore, such as "exit", come back unchanged.
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// Both the module sets and the "core" set are made here, so the id "default" is the same in all of
// them, which references such as "core:path:default" rely on. The references are moved in and keep
// their order.
PermissionSet defaultSet(std::vector<std::string> references) {
  return PermissionSet{"default", "", std::move(references)};
}

}  // namespace

// Turns each row into a manifest keyed "core:<module>", then adds the "core" manifest that ties
// the modules together. The event row, for example, has 4 commands and so gives 8 permissions and
// a default set of 4 references. The result is built afresh on each call and belongs to the
// caller.
std::map<std::string, PermissionManifest> builtInPermissionCatalogue() {
  std::map<std::string, PermissionManifest> manifests;
  for (const ModuleRow& row : moduleRows()) {
    PermissionManifest m;
    for (std::string_view command : row.commands) {
      // The id is dashed but the command keeps its underscores: "set_title" gives the id
      // "allow-set-title" with the command "set_title". Initialisation is by position, and the
      // place of the command list, third here and fourth in the deny entry, is all that separates
      // allowing from denying.
      Permission allow{"allow-" + dashed(command), std::nullopt, {std::string(command)}, {}, {}, {}, {}, {}};
      Permission deny{"deny-" + dashed(command), std::nullopt, {}, {std::string(command)}, {}, {}, {}, {}};
      // The id is passed as an lvalue, so the key is a copy of it, while the permission itself is
      // moved.
      m.permissions.emplace(allow.id, std::move(allow));
      m.permissions.emplace(deny.id, std::move(deny));
    }
    std::vector<std::string> references;
    // Uses the same prefix and dashed() as the allow ids above, so the texts match. These
    // references carry no module prefix, unlike those of the "core" set below.
    for (std::string_view command : row.defaults) references.push_back("allow-" + dashed(command));
    m.defaultSet = defaultSet(std::move(references));
    manifests.emplace("core:" + std::string(row.module), std::move(m));
  }
  // This manifest has no permissions of its own, only a set that gathers the nine module defaults.
  PermissionManifest core;
  // Each entry is a manifest key followed by a set id: "core:path:default" means the set "default"
  // of "core:path". The list is written by hand, so a new row in moduleRows() joins the overall
  // default only when it is added here too.
  core.defaultSet = defaultSet({"core:path:default", "core:event:default", "core:window:default",
                                "core:webview:default", "core:app:default", "core:image:default",
                                "core:resources:default", "core:menu:default", "core:tray:default"});
  manifests.emplace("core", std::move(core));
  return manifests;
}

}  // namespace quarvel
