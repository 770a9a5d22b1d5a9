// StatusNotifier tray through libayatana-appindicator3, with a GtkMenu exported over D-Bus.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/tray/tray.h"

namespace parlune::tray {

std::string escape_mnemonics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

namespace {

// The handler slot of a menu; the icon fills it when the menu is attached.
struct HandlerSlot {
  MenuHandler handler;
};

class GtkItem final : public MenuItem {
 public:
  GtkItem(std::string id, GtkWidget* widget, std::string text)
      : id_(std::move(id)), widget_(widget), text_(std::move(text)) {
    g_object_ref_sink(widget_);
  }
  ~GtkItem() override { g_object_unref(widget_); }

  const std::string& id() const override { return id_; }
  std::string text() const override { return text_; }

  Result<void> set_text(std::string_view text) override {
    std::string plain(text);
    if (!g_utf8_validate(plain.data(), static_cast<gssize>(plain.size()), nullptr))
      return fail("menu item text is not valid UTF-8");
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), escape_mnemonics(plain).c_str());
    text_ = std::move(plain);
    return {};
  }

  GtkWidget* widget() const { return widget_; }
  std::shared_ptr<HandlerSlot> slot;  // set when the item joins a menu

 private:
  std::string id_;
  GtkWidget* widget_;
  std::string text_;
};

class GtkItemMenu final : public Menu {
 public:
  explicit GtkItemMenu(std::vector<std::shared_ptr<MenuItem>> items)
      : widget_(gtk_menu_new()), items_(std::move(items)), slot_(std::make_shared<HandlerSlot>()) {
    g_object_ref_sink(widget_);
  }
  ~GtkItemMenu() override { g_object_unref(widget_); }

  GtkWidget* widget() const { return widget_; }
  const std::shared_ptr<HandlerSlot>& slot() const { return slot_; }

 private:
  GtkWidget* widget_;
  std::vector<std::shared_ptr<MenuItem>> items_;  // keeps the items alive as long as the menu
  std::shared_ptr<HandlerSlot> slot_;
};

struct ActivateContext {
  std::string id;
  std::weak_ptr<HandlerSlot> slot;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* ctx = static_cast<ActivateContext*>(data);
  auto slot = ctx->slot.lock();
  if (!slot || !slot->handler) return;
  // Copy: the handler may end the program or replace itself.
  auto handler = slot->handler;
  handler(ctx->id);
}

void free_context(gpointer data, GClosure*) { delete static_cast<ActivateContext*>(data); }

class IndicatorIcon final : public TrayIcon {
 public:
  IndicatorIcon(std::string id, AppIndicator* indicator, std::shared_ptr<Menu> menu, std::string tooltip)
      : id_(std::move(id)), indicator_(indicator), menu_(std::move(menu)), tooltip_(std::move(tooltip)) {}
  ~IndicatorIcon() override { g_object_unref(indicator_); }

  const std::string& id() const override { return id_; }
  std::string tooltip() const override { return tooltip_; }

  Result<void> set_tooltip(std::string_view text) override {
    std::string plain(text);
    if (!g_utf8_validate(plain.data(), static_cast<gssize>(plain.size()), nullptr))
      return fail("tray tooltip is not valid UTF-8");
    // StatusNotifier hosts show the title as the icon's tooltip.
    app_indicator_set_title(indicator_, plain.c_str());
    tooltip_ = std::move(plain);
    return {};
  }

 private:
  std::string id_;
  AppIndicator* indicator_;
  std::shared_ptr<Menu> menu_;
  std::string tooltip_;
};

Result<void> make_folder(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return fail(fmt::format("could not create the tray icon folder {}: {}", folder, std::strerror(errno)));
  return {};
}

class IndicatorTray final : public TrayLayer {
 public:
  explicit IndicatorTray(std::string icon_folder) : icon_folder_(std::move(icon_folder)) {}

  Result<std::shared_ptr<MenuItem>> create_item(std::string id, std::string text, bool enabled) override {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return fail("menu item text is not valid UTF-8");
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(escape_mnemonics(text).c_str());
    if (!widget) return fail("could not create a menu item");
    gtk_widget_set_sensitive(widget, enabled);
    gtk_widget_show(widget);
    auto item = std::make_shared<GtkItem>(id, widget, std::move(text));
    return std::shared_ptr<MenuItem>(item);
  }

  Result<std::shared_ptr<Menu>> create_menu(const std::vector<std::shared_ptr<MenuItem>>& items) override {
    auto menu = std::make_shared<GtkItemMenu>(items);
    for (const auto& item : items) {
      auto* gtk_item = dynamic_cast<GtkItem*>(item.get());
      if (!gtk_item) return fail("menu item of another tray layer");
      if (gtk_item->slot) return fail(fmt::format("menu item {} is already in a menu", item->id()));
      gtk_item->slot = menu->slot();
      auto* ctx = new ActivateContext{item->id(), menu->slot()};
      g_signal_connect_data(gtk_item->widget(), "activate", G_CALLBACK(on_activate), ctx, free_context,
                            GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu->widget()), gtk_item->widget());
    }
    return std::shared_ptr<Menu>(menu);
  }

  Result<void> build_icon(TrayIconSpec spec) override {
    auto* menu = dynamic_cast<GtkItemMenu*>(spec.menu.get());
    if (!menu) return fail("a tray icon needs a menu");
    if (icons_.contains(spec.id)) return fail(fmt::format("tray icon {} exists already", spec.id));

    std::string icon_name;
    std::string theme_path;
    if (spec.icon) {
      auto written = write_icon(spec.id, *spec.icon);
      if (!written) return std::unexpected(written.error());
      icon_name = spec.id;
      theme_path = icon_folder_;
    }
    AppIndicator* indicator =
        app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return fail("could not create the tray icon");
    if (!theme_path.empty()) {
      app_indicator_set_icon_theme_path(indicator, theme_path.c_str());
      app_indicator_set_icon_full(indicator, icon_name.c_str(), spec.tooltip.c_str());
    }
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu->widget()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    menu->slot()->handler = std::move(spec.on_menu_event);
    icons_.emplace(spec.id, std::make_shared<IndicatorIcon>(spec.id, indicator, spec.menu, spec.tooltip));
    return {};
  }

  std::shared_ptr<TrayIcon> find_icon(std::string_view id) override {
    auto it = icons_.find(std::string(id));
    return it == icons_.end() ? nullptr : it->second;
  }

 private:
  Result<void> write_icon(const std::string& name, const IconImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
      return fail("tray icon image has the wrong size");
    auto made = make_folder(icon_folder_);
    if (!made) return made;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                 image.height, image.width * 4, nullptr, nullptr);
    std::string path = icon_folder_ + "/" + name + ".png";
    GError* error = nullptr;
    gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
      std::string text = fmt::format("could not write the tray icon: {}", error ? error->message : "unknown");
      if (error) g_error_free(error);
      return fail(text);
    }
    return {};
  }

  std::string icon_folder_;
  std::map<std::string, std::shared_ptr<IndicatorIcon>, std::less<>> icons_;
};

}  // namespace

std::unique_ptr<TrayLayer> make_indicator_tray(std::string icon_folder) {
  return std::make_unique<IndicatorTray>(std::move(icon_folder));
}

}  // namespace parlune::tray
