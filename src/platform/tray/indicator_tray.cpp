// StatusNotifier tray through libayatana-appindicator3, with a GtkMenu exported over D-Bus.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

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

constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
constexpr guint kRegistrationCheckSeconds = 2;
// How long one call of a check waits for its answer; a check waits for the one before it to end.
constexpr int kCheckCallMs = 10'000;
constexpr int kMaxMendsPerHost = 3;

// Whether a watcher's list of items holds one of the connection named `self`.
bool lists_connection(GVariant* items, const std::string& self) {
  GVariantIter iter;
  const gchar* entry = nullptr;
  g_variant_iter_init(&iter, items);
  bool listed = false;
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    std::string_view e(entry);
    if (e == self || (e.size() > self.size() && e.substr(0, self.size()) == self && e[self.size()] == '/')) listed = true;
  }
  return listed;
}

// One indicator with its menu. The indicator registers itself with a tray host whenever one appears.
// Its registration can be lost, and the icon then stays unseen although a host runs:
// - a host refused it: the indicator is built afresh, which registers anew;
// - the library's own race: an indicator made while a host is there asks for the host as soon as
//   the host's name is seen, and when that comes before its own session-bus connection (a busy
//   machine), the request fails, the indicator never registers, and a reference the library took
//   for the request is never given back. That indicator outlives our release of it and keeps the
//   item's object paths, so a new one could not export them: its item is exported and works, and is
//   registered with the host by us.
// A check every few seconds finds that state (a host whose list lacks the item, twice in a row) and
// mends it, a few times at most for one host.
class IndicatorIcon final : public TrayIcon {
 public:
  IndicatorIcon(std::string id, std::string icon_name, std::string theme_path, std::shared_ptr<Menu> menu,
                GtkMenu* gtk_menu, std::string tooltip, GDBusConnection* bus)
      : id_(std::move(id)),
        icon_name_(std::move(icon_name)),
        theme_path_(std::move(theme_path)),
        menu_(std::move(menu)),
        gtk_menu_(gtk_menu),
        tooltip_(std::move(tooltip)),
        bus_(bus) {}

  ~IndicatorIcon() override {
    if (check_source_) g_source_remove(check_source_);
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (indicator_) g_object_unref(indicator_);
  }

  Result<void> build() {
    indicator_ = app_indicator_new(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return fail("could not create the tray icon");
    if (!theme_path_.empty()) {
      app_indicator_set_icon_theme_path(indicator_, theme_path_.c_str());
      app_indicator_set_icon_full(indicator_, icon_name_.c_str(), tooltip_.c_str());
    }
    app_indicator_set_title(indicator_, tooltip_.c_str());
    app_indicator_set_menu(indicator_, gtk_menu_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (!check_source_) check_source_ = g_timeout_add_seconds(kRegistrationCheckSeconds, on_check, this);
    return {};
  }

  const std::string& id() const override { return id_; }
  std::string tooltip() const override { return tooltip_; }

  Result<void> set_tooltip(std::string_view text) override {
    std::string plain(text);
    if (!g_utf8_validate(plain.data(), static_cast<gssize>(plain.size()), nullptr))
      return fail("tray tooltip is not valid UTF-8");
    // StatusNotifier hosts show the title as the icon's tooltip.
    if (indicator_) app_indicator_set_title(indicator_, plain.c_str());
    tooltip_ = std::move(plain);
    return {};
  }

 private:
  // Every few seconds, without blocking the main loop: who owns the watcher, and, for a host not yet
  // seen listing the item, whether it does.
  static gboolean on_check(gpointer data) {
    auto* self = static_cast<IndicatorIcon*>(data);
    if (!self->bus_ || self->checking_) return G_SOURCE_CONTINUE;
    self->checking_ = true;
    g_dbus_connection_call(self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", kTrayWatcher), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, kCheckCallMs, self->cancel_, on_owner, self);
    return G_SOURCE_CONTINUE;
  }

  // Finishes a call; null when it failed, `gone` when the icon no longer exists, and `late` when
  // no answer came in time (a busy host: the next check asks again).
  static GVariant* finish(GObject* source, GAsyncResult* result, bool& gone, bool& late) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    late = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (error) g_error_free(error);
    return reply;
  }

  static void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
    bool gone = false, late = false;
    GVariant* reply = finish(source, result, gone, late);
    if (gone) return;
    auto* self = static_cast<IndicatorIcon*>(data);
    if (late) {
      self->checking_ = false;
      return;
    }
    std::string owner;
    if (reply) {
      const gchar* name = nullptr;
      g_variant_get(reply, "(&s)", &name);
      owner = name ? name : "";
      g_variant_unref(reply);
    }
    if (owner != self->host_) {
      self->host_ = owner;
      self->host_lists_item_ = false;
      self->mends_for_host_ = 0;
      self->unlisted_checks_ = 0;
    }
    if (owner.empty() || self->host_lists_item_ || self->mends_for_host_ >= kMaxMendsPerHost) {
      self->checking_ = false;
      return;
    }
    g_dbus_connection_call(self->bus_, owner.c_str(), "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kTrayWatcher, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCheckCallMs, self->cancel_, on_items, self);
  }

  static void on_items(GObject* source, GAsyncResult* result, gpointer data) {
    bool gone = false, late = false;
    GVariant* reply = finish(source, result, gone, late);
    if (gone) return;
    auto* self = static_cast<IndicatorIcon*>(data);
    self->checking_ = false;
    if (late) return;
    GVariant* items = nullptr;
    if (reply) g_variant_get(reply, "(v)", &items);
    // A watcher that does not tell is left alone.
    bool known = items && g_variant_is_of_type(items, G_VARIANT_TYPE("as"));
    bool listed = known && lists_connection(items, g_dbus_connection_get_unique_name(self->bus_));
    if (items) g_variant_unref(items);
    if (reply) g_variant_unref(reply);
    if (!known || listed) {
      self->host_lists_item_ = true;
      self->unlisted_checks_ = 0;
      return;
    }
    if (++self->unlisted_checks_ < 2) return;
    self->unlisted_checks_ = 0;
    ++self->mends_for_host_;
    self->mend();
  }

  void mend() {
    // Once settled, only this icon holds its indicator; another holder is the library, with a
    // request that has not ended (or never will).
    if (indicator_ && G_OBJECT(indicator_)->ref_count > 1) {
      register_item();
      return;
    }
    // The old indicator must be gone before the new one exports the same object paths.
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    (void)build();
  }

  // Registers the indicator's item with the host as the indicator itself would: by the item's
  // object path, which lies above its menu's.
  void register_item() {
    GObject* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    gchar* menu_path = nullptr;
    if (server) g_object_get(server, "dbus-object", &menu_path, nullptr);
    std::string path = menu_path ? menu_path : "";
    g_free(menu_path);
    if (server) g_object_unref(server);
    constexpr std::string_view kMenu = "/Menu";
    if (!path.ends_with(kMenu) || path.size() == kMenu.size()) return;
    path.resize(path.size() - kMenu.size());
    // The next checks see whether it took; no answer is needed here.
    g_dbus_connection_call(bus_, host_.c_str(), "/StatusNotifierWatcher", kTrayWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCheckCallMs,
                           cancel_, nullptr, nullptr);
  }

  std::string id_;
  std::string icon_name_;
  std::string theme_path_;
  std::shared_ptr<Menu> menu_;
  GtkMenu* gtk_menu_;
  std::string tooltip_;
  GDBusConnection* bus_;
  AppIndicator* indicator_ = nullptr;
  guint check_source_ = 0;
  GCancellable* cancel_ = g_cancellable_new();
  bool checking_ = false;
  std::string host_;
  bool host_lists_item_ = false;
  int unlisted_checks_ = 0;
  int mends_for_host_ = 0;
};

Result<void> make_folder(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return fail(fmt::format("could not create the tray icon folder {}: {}", folder, std::strerror(errno)));
  return {};
}

class IndicatorTray final : public TrayLayer {
 public:
  explicit IndicatorTray(std::string icon_folder) : icon_folder_(std::move(icon_folder)) {}
  ~IndicatorTray() override {
    icons_.clear();
    if (session_bus_) g_object_unref(session_bus_);
  }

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
    hold_session_bus();
    auto icon = std::make_shared<IndicatorIcon>(spec.id, icon_name, theme_path, spec.menu, GTK_MENU(menu->widget()),
                                                spec.tooltip, session_bus_);
    auto built = icon->build();
    if (!built) return built;
    menu->slot()->handler = std::move(spec.on_menu_event);
    icons_.emplace(spec.id, std::move(icon));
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

  // The indicator connects to the session bus asynchronously, and its first registration can be lost
  // when that connection is still being made while the item is set up. With the process's session
  // connection open beforehand, the indicator is handed a ready connection.
  void hold_session_bus() {
    if (session_bus_) return;
    GError* error = nullptr;
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
  }

  std::string icon_folder_;
  std::map<std::string, std::shared_ptr<IndicatorIcon>, std::less<>> icons_;
  GDBusConnection* session_bus_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayLayer> make_indicator_tray(std::string icon_folder) {
  return std::make_unique<IndicatorTray>(std::move(icon_folder));
}

}  // namespace parlune::tray
