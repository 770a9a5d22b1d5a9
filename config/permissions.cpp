#include "config/permissions.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace parlune::config {
namespace {

struct Group {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// The allowed plugin commands, by group. Every one is granted to both windows.
const std::vector<Group>& allowed_groups() {
  static const std::vector<Group> groups = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus",
        "set_ignore_cursor_events", "set_position", "set_size", "show", "start_dragging", "theme", "title",
        "unminimize"}},
  };
  return groups;
}

}  // namespace

PermissionTable::PermissionTable() {
  for (const auto& g : allowed_groups()) {
    for (auto c : g.commands) keys_.push_back(fmt::format("plugin:{}|{}", g.name, c));
  }
  std::sort(keys_.begin(), keys_.end());
  grant_.window_labels = {"main", "overlay"};
  grant_.local_only = true;
  opener_scope_ = {"mailto:*", "tel:*", "http://*", "https://*"};
}

const PermissionTable& PermissionTable::standard() {
  static const PermissionTable table;
  return table;
}

std::optional<std::string> PermissionTable::check(std::string_view key, std::string_view window_label,
                                                  bool local_content) const {
  bool listed = std::binary_search(keys_.begin(), keys_.end(), key);
  bool origin_ok = local_content || !grant_.local_only;
  bool window_ok = std::find(grant_.window_labels.begin(), grant_.window_labels.end(), window_label) !=
                   grant_.window_labels.end();
  if (listed && origin_ok && window_ok) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", key);
}

bool matches_scope(const std::vector<std::string>& patterns, std::string_view url) {
  for (const auto& p : patterns) {
    if (!p.empty() && p.back() == '*') {
      std::string_view prefix(p.data(), p.size() - 1);
      if (url.substr(0, prefix.size()) == prefix) return true;
    } else if (url == p) {
      return true;
    }
  }
  return false;
}

}  // namespace parlune::config
