#pragma once
// The notification-area icon and its menu, behind a small interface so that the menu logic does not
// depend on the toolkit. Every call belongs on the main thread (the toolkit's thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::tray {

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  // The text as the user reads it (plain text: an underscore is an underscore).
  virtual std::string text() const = 0;
  virtual Result<void> set_text(std::string_view text) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
};

// 8-bit RGBA pixels, rows top to bottom, width * height * 4 bytes.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Called with the id of the chosen menu item.
using MenuHandler = std::function<void(std::string_view item_id)>;

struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  MenuHandler on_menu_event;
  std::optional<IconImage> icon;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual std::string tooltip() const = 0;
  virtual Result<void> set_tooltip(std::string_view text) = 0;
};

class TrayLayer {
 public:
  virtual ~TrayLayer() = default;
  // An item without a keyboard accelerator.
  virtual Result<std::shared_ptr<MenuItem>> create_item(std::string id, std::string text, bool enabled) = 0;
  // A menu showing `items` in this order.
  virtual Result<std::shared_ptr<Menu>> create_menu(const std::vector<std::shared_ptr<MenuItem>>& items) = 0;
  // Builds the icon and keeps it registered under its id for the life of the layer.
  virtual Result<void> build_icon(TrayIconSpec spec) = 0;
  virtual std::shared_ptr<TrayIcon> find_icon(std::string_view id) = 0;
};

// Doubles every underscore, so a menu that reads "_x" as a mnemonic shows the text as written.
std::string escape_mnemonics(std::string_view text);

// The StatusNotifier tray (libayatana-appindicator3) with a GTK menu. Works without a tray host: the
// icon stays unseen until a host appears, and then registers with it. Icon images are written as PNG
// files into `icon_folder` (created when missing), because the indicator takes icons by name.
std::unique_ptr<TrayLayer> make_indicator_tray(std::string icon_folder);

}  // namespace parlune::tray
