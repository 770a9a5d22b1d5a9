#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/tray_menu.h"

namespace parlune {
namespace {

// A tray layer that records what the menu logic asks of it, with failures injected by item id.
struct FakeLayer : tray::TrayLayer {
  struct Item : tray::MenuItem {
    Item(FakeLayer* layer, std::string id, std::string text) : layer(layer), id_(std::move(id)), text_(std::move(text)) {}
    const std::string& id() const override { return id_; }
    std::string text() const override { return text_; }
    Result<void> set_text(std::string_view text) override {
      if (layer->fail_set_text.contains(id_)) return fail("menu refused " + id_);
      text_ = std::string(text);
      return {};
    }
    FakeLayer* layer;
    std::string id_;
    std::string text_;
  };
  struct FakeMenu : tray::Menu {
    std::vector<std::string> order;
  };
  struct Icon : tray::TrayIcon {
    Icon(FakeLayer* layer, std::string id, std::string tooltip) : layer(layer), id_(std::move(id)), tooltip_(std::move(tooltip)) {}
    const std::string& id() const override { return id_; }
    std::string tooltip() const override { return tooltip_; }
    Result<void> set_tooltip(std::string_view text) override {
      if (layer->fail_tooltip) return fail("tray refused the tooltip");
      tooltip_ = std::string(text);
      return {};
    }
    FakeLayer* layer;
    std::string id_;
    std::string tooltip_;
  };

  Result<std::shared_ptr<tray::MenuItem>> create_item(std::string id, std::string text, bool enabled) override {
    steps.push_back("item " + id);
    if (fail_create == id) return fail("could not create " + id);
    auto item = std::make_shared<Item>(this, id, std::move(text));
    items[id] = item;
    enabled_flags[id] = enabled;
    return std::shared_ptr<tray::MenuItem>(item);
  }
  Result<std::shared_ptr<tray::Menu>> create_menu(const std::vector<std::shared_ptr<tray::MenuItem>>& list) override {
    steps.push_back("menu");
    if (fail_create == "menu") return fail("could not create the menu");
    auto menu = std::make_shared<FakeMenu>();
    for (const auto& item : list) menu->order.push_back(item->id());
    return std::shared_ptr<tray::Menu>(menu);
  }
  Result<void> build_icon(tray::TrayIconSpec spec) override {
    steps.push_back("icon");
    if (fail_create == "icon") return fail("could not create the icon");
    menu_order = static_cast<FakeMenu*>(spec.menu.get())->order;
    handler = spec.on_menu_event;
    image = spec.icon;
    icon = std::make_shared<Icon>(this, spec.id, spec.tooltip);
    return {};
  }
  std::shared_ptr<tray::TrayIcon> find_icon(std::string_view id) override {
    return icon && icon->id() == id ? icon : nullptr;
  }

  std::string text(const std::string& id) const { return items.at(id)->text(); }

  std::vector<std::string> steps;
  std::map<std::string, std::shared_ptr<Item>> items;
  std::map<std::string, bool> enabled_flags;
  std::vector<std::string> menu_order;
  tray::MenuHandler handler;
  std::optional<tray::IconImage> image;
  std::shared_ptr<Icon> icon;
  std::string fail_create;
  std::set<std::string> fail_set_text;
  bool fail_tooltip = false;
};

struct Recorded {
  std::vector<std::string> actions;
  TrayActions make() {
    return TrayActions{
        [this] { actions.push_back("show_main"); },
        [this](std::string_view event) { actions.push_back("emit " + std::string(event)); },
        [this](int code) { actions.push_back("exit " + std::to_string(code)); },
    };
  }
};

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(TrayLabelCut, CountsUnicodeScalarValues) {
  const std::string emoji = "\U0001F3A4";  // four bytes in UTF-8
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty stays empty", "", ""},
      {"100 ASCII characters keep the first 80", repeat("a", 100), repeat("a", 80)},
      {"exactly 80 is used whole", repeat("b", 80), repeat("b", 80)},
      {"80 emoji are used whole (320 bytes)", repeat(emoji, 80), repeat(emoji, 80)},
      {"81 emoji become 80, never a cut inside one", repeat(emoji, 81), repeat(emoji, 80)},
      {"two-byte letters count once each", repeat("\xC3\xA9", 85), repeat("\xC3\xA9", 80)},
      {"the 81st character is dropped whole", repeat("x", 79) + "\xC3\xA9" + emoji, repeat("x", 79) + "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_tray_label(c.in), c.out) << c.what;
}

TEST(TrayCreation, ItemsMenuAndIconAsTheProgramShowsThem) {
  FakeLayer layer;
  TrayMenuItems state;
  Recorded rec;
  tray::IconImage image{32, 32, std::vector<uint8_t>(4096, 7)};
  ASSERT_TRUE(create_tray(layer, state, image, rec.make()));

  EXPECT_EQ(layer.steps, (std::vector<std::string>{"item open", "item show_overlay", "item hands_free", "item quit",
                                                    "menu", "icon"}));
  EXPECT_EQ(layer.menu_order, (std::vector<std::string>{"hands_free", "open", "show_overlay", "quit"}));
  EXPECT_EQ(layer.text("hands_free"), "Start hands-free dictation");
  EXPECT_EQ(layer.text("open"), "Open Parlune");
  EXPECT_EQ(layer.text("show_overlay"), "Show microphone icon");
  EXPECT_EQ(layer.text("quit"), "Quit Parlune");
  for (const auto& [id, enabled] : layer.enabled_flags) EXPECT_TRUE(enabled) << id;
  ASSERT_TRUE(layer.icon);
  EXPECT_EQ(layer.icon->id(), "parlune-tray");
  EXPECT_EQ(layer.icon->tooltip(), "Parlune");
  ASSERT_TRUE(layer.image);
  EXPECT_EQ(layer.image->rgba.size(), 4096u);

  ASSERT_TRUE(state.items);
  EXPECT_EQ(state.items->open->id(), "open");
  EXPECT_EQ(state.items->show_overlay->id(), "show_overlay");
  EXPECT_EQ(state.items->quit->id(), "quit");
  EXPECT_EQ(state.items->hands_free->id(), "hands_free");
}

TEST(TrayCreation, WithoutAnIconImageNoneIsSet) {
  FakeLayer layer;
  TrayMenuItems state;
  Recorded rec;
  ASSERT_TRUE(create_tray(layer, state, std::nullopt, rec.make()));
  EXPECT_FALSE(layer.image);
}

TEST(TrayCreation, FirstFailureIsReturnedAndNothingAfterItRuns) {
  struct Case {
    std::string failing;
    std::string last_step;
    bool stored;
  } cases[] = {
      {"open", "item open", false},
      {"hands_free", "item hands_free", false},
      {"quit", "item quit", false},
      {"menu", "menu", false},
      {"icon", "icon", true},
  };
  for (const auto& c : cases) {
    FakeLayer layer;
    layer.fail_create = c.failing;
    TrayMenuItems state;
    Recorded rec;
    auto created = create_tray(layer, state, std::nullopt, rec.make());
    ASSERT_FALSE(created) << c.failing;
    EXPECT_NE(created.error().find("could not create"), std::string::npos) << c.failing;
    EXPECT_EQ(layer.steps.back(), c.last_step) << c.failing;
    EXPECT_EQ(state.items.has_value(), c.stored) << c.failing;
  }
}

TEST(TrayCreation, PoisonedStateSkipsTheStoreButBuildsTheTray) {
  FakeLayer layer;
  TrayMenuItems state;
  state.poisoned = true;
  Recorded rec;
  ASSERT_TRUE(create_tray(layer, state, std::nullopt, rec.make()));
  EXPECT_FALSE(state.items);
  EXPECT_TRUE(layer.icon);
}

TEST(TrayMenuEvent, EachItemDoesItsOwnThing) {
  struct Case {
    const char* id;
    std::vector<std::string> actions;
  } cases[] = {
      {"hands_free", {"emit parlune://tray-hands-free"}},
      {"open", {"show_main"}},
      {"show_overlay", {"emit overlay-restore-requested"}},
      {"quit", {"exit 0"}},
      {"Quit", {}},
      {"", {}},
      {"quit ", {}},
  };
  for (const auto& c : cases) {
    FakeLayer layer;
    TrayMenuItems state;
    Recorded rec;
    ASSERT_TRUE(create_tray(layer, state, std::nullopt, rec.make()));
    layer.handler(c.id);  // through the handler the icon was built with
    EXPECT_EQ(rec.actions, c.actions) << "id '" << c.id << "'";
  }
}

TEST(TrayLabelsArgument, EveryKeyRequiredAndAString) {
  struct Case {
    const char* what;
    Json args;
    std::string error;
  } cases[] = {
      {"tooltip missing", {{"labels", {{"open", "a"}, {"showOverlay", "b"}, {"quit", "c"}}}},
       "invalid args `labels` for command `set_tray_labels`: missing field `tooltip`"},
      {"quit not a string", {{"labels", {{"open", "a"}, {"showOverlay", "b"}, {"quit", 3}, {"tooltip", "d"}}}},
       "invalid args `labels` for command `set_tray_labels`: invalid type: integer `3`, expected a string"},
      {"labels missing", Json::object(),
       "invalid args `labels` for command `set_tray_labels`: command set_tray_labels missing required key labels"},
  };
  for (const auto& c : cases) {
    ArgReader reader("set_tray_labels", c.args);
    auto labels = read_tray_labels(reader);
    ASSERT_FALSE(labels) << c.what;
    EXPECT_EQ(labels.error(), c.error) << c.what;
  }

  Json extra = {{"labels", {{"open", "O"}, {"showOverlay", "S"}, {"quit", "Q"}, {"tooltip", "T"}, {"handsFree", "H"}}}};
  ArgReader reader("set_tray_labels", extra);
  auto labels = read_tray_labels(reader);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->open, "O");
  EXPECT_EQ(labels->show_overlay, "S");
  EXPECT_EQ(labels->quit, "Q");
  EXPECT_EQ(labels->tooltip, "T");
}

struct Tray {
  FakeLayer layer;
  TrayMenuItems state;
  Recorded rec;
  Tray() { EXPECT_TRUE(create_tray(layer, state, std::nullopt, rec.make())); }
  std::vector<std::string> texts() const {
    return {layer.text("hands_free"), layer.text("open"), layer.text("show_overlay"), layer.text("quit"),
            layer.icon->tooltip()};
  }
};

TEST(SetTrayLabels, SetsThreeItemsAndTheTooltipCutTo80) {
  Tray t;
  TrayLabels labels{"Öffnen", repeat("s", 100), "", repeat("t", 81)};
  auto answer = set_tray_labels(t.layer, t.state, labels);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"Start hands-free dictation", "Öffnen", repeat("s", 80), "",
                                                 repeat("t", 80)}));
}

TEST(SetTrayLabels, FailuresAndMissingParts) {
  TrayLabels labels{"O", "S", "Q", "T"};
  const std::string hf = "Start hands-free dictation";
  {  // a refused item text stops at that item: earlier texts stay, later ones and the tooltip are untouched
    Tray t;
    t.layer.fail_set_text = {"show_overlay"};
    auto answer = set_tray_labels(t.layer, t.state, labels);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "menu refused show_overlay");
    EXPECT_EQ(t.texts(), (std::vector<std::string>{hf, "O", "Show microphone icon", "Quit Parlune", "Parlune"}));
  }
  {  // a refused tooltip answers the tray's text after the items changed
    Tray t;
    t.layer.fail_tooltip = true;
    auto answer = set_tray_labels(t.layer, t.state, labels);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "tray refused the tooltip");
    EXPECT_EQ(t.texts(), (std::vector<std::string>{hf, "O", "S", "Q", "Parlune"}));
  }
  {  // poisoned: the error, and nothing changes
    Tray t;
    t.state.poisoned = true;
    auto answer = set_tray_labels(t.layer, t.state, labels);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(t.texts(), (std::vector<std::string>{hf, "Open Parlune", "Show microphone icon", "Quit Parlune", "Parlune"}));
  }
  {  // items not stored yet: only the tooltip changes
    Tray t;
    t.state.items.reset();
    auto answer = set_tray_labels(t.layer, t.state, labels);
    ASSERT_TRUE(answer);
    EXPECT_EQ(t.texts(), (std::vector<std::string>{hf, "Open Parlune", "Show microphone icon", "Quit Parlune", "T"}));
  }
  {  // no tray icon: the items change and the answer is null
    FakeLayer layer;
    TrayMenuItems state;
    Recorded rec;
    layer.fail_create = "icon";
    ASSERT_FALSE(create_tray(layer, state, std::nullopt, rec.make()));
    auto answer = set_tray_labels(layer, state, labels);
    ASSERT_TRUE(answer);
    EXPECT_EQ(layer.text("open"), "O");
  }
}

TEST(SetTrayHandsFree, ChangesOnlyItsItem) {
  const std::string next = "Stop hands-free dictation (Ctrl+Shift+Space)";
  {
    Tray t;
    ASSERT_TRUE(set_tray_hands_free(t.state, next));
    EXPECT_EQ(t.texts(), (std::vector<std::string>{next, "Open Parlune", "Show microphone icon", "Quit Parlune", "Parlune"}));
    ASSERT_TRUE(set_tray_hands_free(t.state, repeat("h", 90)));
    EXPECT_EQ(t.layer.text("hands_free"), repeat("h", 80));
  }
  {
    Tray t;
    t.layer.fail_set_text = {"hands_free"};
    auto answer = set_tray_hands_free(t.state, next);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "menu refused hands_free");
  }
  {
    Tray t;
    t.state.poisoned = true;
    auto answer = set_tray_hands_free(t.state, next);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(t.layer.text("hands_free"), "Start hands-free dictation");
  }
  {
    TrayMenuItems empty;
    auto answer = set_tray_hands_free(empty, next);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
  }
}

}  // namespace
}  // namespace parlune
