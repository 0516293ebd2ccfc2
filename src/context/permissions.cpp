/*
 * Builds the table that says which framework commands the program's windows may call. A fixed list
 * of modules and commands is flattened into string keys, and one grant, shared by them all, names
 * every window in the window table. So the windows do not differ in rights: a command added to the
 * list opens to each of them. Only the opener module also gets a scope, made of URL patterns.
 */
#include "context/app_context.h"

#include <algorithm>

namespace context {

namespace {

// One module and its commands; the two parts are joined into a key such as "plugin:dialog|open",
// so both must match the spelling the callers use.
struct Module {
  const char* name;
  std::vector<const char*> commands;
};

// The framework commands the pages may call. Most are never sent; the list grants the
// modules' default sets whole, plus the window operations and the shortcut commands the
// pages use. Nothing of the updater: it is driven from the native side.
const std::vector<Module>& modules() {
  static const std::vector<Module> m = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",     "available_monitors", "current_monitor",
        "cursor_position",   "get_all_windows",    "hide",
        "inner_position",    "inner_size",         "internal_toggle_maximize",
        "is_always_on_top",  "is_closable",        "is_decorated",
        "is_enabled",        "is_focused",         "is_fullscreen",
        "is_maximizable",    "is_maximized",       "is_minimizable",
        "is_minimized",      "is_resizable",       "is_visible",
        "monitor_from_point", "outer_position",    "outer_size",
        "primary_monitor",   "scale_factor",       "scene_identifier",
        "set_always_on_top", "set_content_protected", "set_focus",
        "set_ignore_cursor_events", "set_position", "set_size",
        "show",              "start_dragging",     "theme",
        "title",             "unminimize"}},
  };
  return m;
}

}  // namespace

host::AllowList command_allow_list() {
  host::Grant grant;
  // Labels are read from the window table, so a window added there gets these rights without a
  // change here.
  for (const auto& w : window_table()) grant.windows.push_back(w.label);
  std::sort(grant.windows.begin(), grant.windows.end());
  grant.local = true;

  host::AllowList acl;
  // Each key gets its own one-element list with a copy of the grant, which must therefore be
  // complete before this loop. A command listed twice would just write the same entry again.
  for (const auto& m : modules())
    for (const char* c : m.commands) acl.allowed[std::string("plugin:") + m.name + "|" + c] = {grant};

  using core::json::Json;
  std::vector<Json> urls;
  // Each pattern becomes a small object, for example {"url": "tel:*"}.
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back(Json{{"url", pattern}});
  acl.global_scopes["opener"] = {urls, {}};
  acl.own_manifest = false;
  return acl;
}

}  // namespace context
