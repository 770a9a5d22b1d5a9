#pragma once
// The tray icon's menu: four items, the clicks on them, and the two commands that give the items and
// the tooltip the page's localised texts.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_args.h"
#include "common/result.h"
#include "platform/tray/tray.h"

namespace parlune {

inline constexpr std::string_view TRAY_ICON_ID = "parlune-tray";
inline constexpr std::string_view TRAY_TOOLTIP = "Parlune";
inline constexpr size_t TRAY_LABEL_MAX_CHARS = 80;

inline constexpr std::string_view TRAY_ITEM_OPEN = "open";
inline constexpr std::string_view TRAY_ITEM_SHOW_OVERLAY = "show_overlay";
inline constexpr std::string_view TRAY_ITEM_QUIT = "quit";
inline constexpr std::string_view TRAY_ITEM_HANDS_FREE = "hands_free";

inline constexpr std::string_view TRAY_TEXT_OPEN = "Open Parlune";
inline constexpr std::string_view TRAY_TEXT_SHOW_OVERLAY = "Show microphone icon";
inline constexpr std::string_view TRAY_TEXT_QUIT = "Quit Parlune";
inline constexpr std::string_view TRAY_TEXT_HANDS_FREE = "Start hands-free dictation";

inline constexpr std::string_view EVENT_TRAY_HANDS_FREE = "parlune://tray-hands-free";
inline constexpr std::string_view EVENT_OVERLAY_RESTORE_REQUESTED = "overlay-restore-requested";
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";

struct TrayItems {
  std::shared_ptr<tray::MenuItem> open;
  std::shared_ptr<tray::MenuItem> show_overlay;
  std::shared_ptr<tray::MenuItem> quit;
  std::shared_ptr<tray::MenuItem> hands_free;
};

// Managed state: empty until the tray is created, then filled for good. `poisoned` is set when a
// holder of the mutex failed while holding it; the commands then refuse to touch the items.
struct TrayMenuItems {
  std::mutex mutex;
  bool poisoned = false;
  std::optional<TrayItems> items;
};

// The argument `labels` of set_tray_labels.
struct TrayLabels {
  std::string open;
  std::string show_overlay;
  std::string quit;
  std::string tooltip;
};

// What the menu's clicks do, provided by the application (all called on the main thread).
struct TrayActions {
  // Shows, unminimises and focuses the window `main` when it exists; failures are ignored.
  std::function<void()> show_main;
  // Emits `event` with the payload null to the window `main`; failures are ignored.
  std::function<void(std::string_view event)> emit_to_main;
  // Asks the application to exit with `code`.
  std::function<void(int code)> exit;
};

// The first TRAY_LABEL_MAX_CHARS Unicode scalar values of `text`.
std::string cut_tray_label(std::string_view text);

// Creates the four items, the menu and the icon, and stores the items in `state`. The first failure
// is returned and nothing after it is created.
Result<void> create_tray(tray::TrayLayer& layer, TrayMenuItems& state, std::optional<tray::IconImage> icon,
                         TrayActions actions);

void on_tray_menu_event(const TrayActions& actions, std::string_view item_id);

// Reads `labels` with the bridge's argument errors (every key required, every value a string).
Result<TrayLabels> read_tray_labels(const ArgReader& args);

CommandResult set_tray_labels(tray::TrayLayer& layer, TrayMenuItems& state, const TrayLabels& labels);
CommandResult set_tray_hands_free(TrayMenuItems& state, std::string_view label);

}  // namespace parlune
