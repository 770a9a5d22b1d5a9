#include "lib/tray_menu.h"

#include <vector>

namespace parlune {

std::string cut_tray_label(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that is not a UTF-8 continuation byte starts a new scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == TRAY_LABEL_MAX_CHARS) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

namespace {

// Runs `body` with the items locked; a failure that escapes it poisons the state.
template <typename Body>
auto with_items(TrayMenuItems& state, Body body) -> CommandResult {
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return fail(std::string(POISONED_LOCK));
  try {
    return body(state.items);
  } catch (...) {
    state.poisoned = true;
    throw;
  }
}

Result<void> set_cut_text(tray::MenuItem& item, std::string_view text) { return item.set_text(cut_tray_label(text)); }

}  // namespace

Result<void> create_tray(tray::TrayLayer& layer, TrayMenuItems& state, std::optional<tray::IconImage> icon,
                         TrayActions actions) {
  auto open = layer.create_item(std::string(TRAY_ITEM_OPEN), std::string(TRAY_TEXT_OPEN), true);
  if (!open) return std::unexpected(open.error());
  auto show_overlay = layer.create_item(std::string(TRAY_ITEM_SHOW_OVERLAY), std::string(TRAY_TEXT_SHOW_OVERLAY), true);
  if (!show_overlay) return std::unexpected(show_overlay.error());
  auto hands_free = layer.create_item(std::string(TRAY_ITEM_HANDS_FREE), std::string(TRAY_TEXT_HANDS_FREE), true);
  if (!hands_free) return std::unexpected(hands_free.error());
  auto quit = layer.create_item(std::string(TRAY_ITEM_QUIT), std::string(TRAY_TEXT_QUIT), true);
  if (!quit) return std::unexpected(quit.error());

  auto menu = layer.create_menu({*hands_free, *open, *show_overlay, *quit});
  if (!menu) return std::unexpected(menu.error());

  {
    std::lock_guard lock(state.mutex);
    if (!state.poisoned) state.items = TrayItems{*open, *show_overlay, *quit, *hands_free};
  }

  tray::TrayIconSpec spec;
  spec.id = std::string(TRAY_ICON_ID);
  spec.tooltip = std::string(TRAY_TOOLTIP);
  spec.menu = *menu;
  spec.on_menu_event = [actions = std::move(actions)](std::string_view id) { on_tray_menu_event(actions, id); };
  spec.icon = std::move(icon);
  return layer.build_icon(std::move(spec));
}

void on_tray_menu_event(const TrayActions& actions, std::string_view item_id) {
  if (item_id == TRAY_ITEM_HANDS_FREE) {
    if (actions.emit_to_main) actions.emit_to_main(EVENT_TRAY_HANDS_FREE);
  } else if (item_id == TRAY_ITEM_OPEN) {
    if (actions.show_main) actions.show_main();
  } else if (item_id == TRAY_ITEM_SHOW_OVERLAY) {
    if (actions.emit_to_main) actions.emit_to_main(EVENT_OVERLAY_RESTORE_REQUESTED);
  } else if (item_id == TRAY_ITEM_QUIT) {
    if (actions.exit) actions.exit(0);
  }
}

Result<TrayLabels> read_tray_labels(const ArgReader& args) {
  auto labels = args.object("labels");
  if (!labels) return std::unexpected(labels.error());
  TrayLabels out;
  const std::pair<const char*, std::string*> fields[] = {
      {"open", &out.open}, {"showOverlay", &out.show_overlay}, {"quit", &out.quit}, {"tooltip", &out.tooltip}};
  for (const auto& [key, target] : fields) {
    auto value = read_string_field(*labels, key);
    if (!value) return std::unexpected(args.error("labels", value.error()));
    *target = std::move(*value);
  }
  return out;
}

CommandResult set_tray_labels(tray::TrayLayer& layer, TrayMenuItems& state, const TrayLabels& labels) {
  auto texts = with_items(state, [&](std::optional<TrayItems>& items) -> CommandResult {
    if (!items) return Json(nullptr);
    const std::pair<tray::MenuItem*, const std::string*> changes[] = {
        {items->open.get(), &labels.open},
        {items->show_overlay.get(), &labels.show_overlay},
        {items->quit.get(), &labels.quit},
    };
    for (const auto& [item, text] : changes) {
      auto set = set_cut_text(*item, *text);
      if (!set) return fail(set.error());
    }
    return Json(nullptr);
  });
  if (!texts) return texts;

  if (auto icon = layer.find_icon(TRAY_ICON_ID)) {
    auto set = icon->set_tooltip(cut_tray_label(labels.tooltip));
    if (!set) return fail(set.error());
  }
  return Json(nullptr);
}

CommandResult set_tray_hands_free(TrayMenuItems& state, std::string_view label) {
  return with_items(state, [&](std::optional<TrayItems>& items) -> CommandResult {
    if (items) {
      auto set = set_cut_text(*items->hands_free, label);
      if (!set) return fail(set.error());
    }
    return Json(nullptr);
  });
}

}  // namespace parlune
