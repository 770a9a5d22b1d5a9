#pragma once
// The fixed description of the program that the desktop framework is started with: identity, the two
// windows, the security policy, the plugin settings, the permission table, the embedded front end and
// the default window icon. Built once at start-up and only read afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/permissions.h"

namespace parlune::config {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct Identity {
  std::string product_name;  // "Parlune"
  std::string version;       // "0.4.33"
  SemVer semver;
  std::string identifier;  // reverse-domain; names the data folders
  std::string package_name;
  std::string package_description;
  std::vector<std::string> package_authors;
};

struct Size {
  int width = 0, height = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  bool create_at_start = true;
  bool visible = true;
  Size inner_size;
  std::optional<Size> min_size;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_at_creation = true;  // takes the focus when mapped
  bool focusable = true;          // can take the keyboard focus at all
  bool page_handles_drops = true;  // false: the view accepts no drops at all
  bool zoom_hotkeys = false;
  bool persistent_storage = true;
  // The page keeps running as on screen while the window is hidden, minimized or on another
  // workspace: its microphone, audio and timers are not held back for a window out of sight.
  bool page_runs_unseen = false;
};

struct SecurityPolicy {
  // Directives in their order; the framework appends script-src when it serves a page.
  std::vector<std::pair<std::string, std::string>> csp;
  std::string asset_protocol = "asset";
  std::string asset_scope = "$APPDATA/playback/*";
  bool freeze_prototype = false;
};

struct PluginSettings {
  std::vector<std::string> deep_link_schemes;  // {"parlune"}
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;  // base64 of a minisign public-key file, 152 characters
  std::string install_mode;    // "quiet"
};

inline constexpr int kIconSide = 32;
using WindowIcon = std::array<uint8_t, kIconSide * kIconSide * 4>;  // 8-bit RGBA, rows top to bottom

struct ApplicationContext {
  Identity identity;
  std::vector<WindowConfig> windows;  // "main", then "overlay"
  SecurityPolicy security;
  PluginSettings plugins;
  const PermissionTable* permissions = nullptr;
  const AssetTable* assets = nullptr;
  std::optional<WindowIcon> default_icon;
  // Where the windows load their page from: the embedded table, or a development server.
  std::string dev_server_url;
  // Script run at document start in the program's own pages, before theirs (empty: none).
  std::string page_start_script;

  const WindowConfig* window(const std::string& label) const;
  // The policy text sent with HTML pages, with the framework's script-src appended.
  std::string csp_header() const;
};

// Builds the context around the given asset table.
ApplicationContext build_context(const AssetTable& assets);

// The program's own 32 x 32 icon: a white microphone on a round blue badge, transparent outside.
WindowIcon default_window_icon();
// The same artwork at `side` x `side` pixels, 8-bit RGBA (for the bundle icons).
std::vector<uint8_t> render_icon(int side);

// connect-src sources for a base URL: "https://*.<domain>" for a public host, the host with any port
// over plain HTTP for a loopback host (test builds).
std::string connect_source_for_backend(const std::string& base_url);
std::string connect_source_for_speech(const std::string& host);

}  // namespace parlune::config
