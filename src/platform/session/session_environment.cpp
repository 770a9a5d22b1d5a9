#include "platform/session/session_environment.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_name.h"

namespace parlune::session {
namespace {

using overlay::EnvironmentChange;

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginSession = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";

GDBusConnection* connect(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

bool name_has_owner(GDBusConnection* c, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::string own_session_path(GDBusConnection* system) {
  GVariant* reply = g_dbus_connection_call_sync(system, kLogin, kLoginPath, kLoginManager, "GetSessionByPID",
                                                g_variant_new("(u)", static_cast<guint32>(getpid())),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path ? path : "";
  g_variant_unref(reply);
  return out;
}

class SessionSource final : public overlay::EnvironmentSource {
 public:
  ~SessionSource() override { stop(); }
  std::string name() const override { return "session"; }

  bool start(overlay::EnvironmentListener listener) override {
    stop();
    listener_ = std::move(listener);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::unique_lock lock(mutex_);
    ready_ = false;
    thread_ = std::thread([this] { run(); });
    ready_cv_.wait(lock, [this] { return ready_; });
    if (!any_bus_) {
      lock.unlock();
      stop();
      return false;
    }
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
  }

 private:
  struct Subscription {
    GDBusConnection* connection;
    guint id;
  };

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
                        GVariant* params, gpointer self) {
    static_cast<SessionSource*>(self)->signal(interface, member, params);
  }

  void signal(const std::string& interface, const std::string& member, GVariant* params) {
    if (interface == kLoginManager && member == "PrepareForSleep" && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
      gboolean sleeping = FALSE;
      g_variant_get(params, "(b)", &sleeping);
      if (!sleeping) listener_(EnvironmentChange::Resumed);
    } else if (interface == kLoginSession && (member == "Lock" || member == "Unlock")) {
      listener_(member == "Lock" ? EnvironmentChange::SessionLocked : EnvironmentChange::SessionUnlocked);
    } else if (interface == kScreenSaver && member == "ActiveChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
      gboolean active = FALSE;
      g_variant_get(params, "(b)", &active);
      listener_(active ? EnvironmentChange::SessionLocked : EnvironmentChange::SessionUnlocked);
    } else if (member == "NameOwnerChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
      const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
      g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
      if (name && std::string(name) == kTrayWatcher && new_owner && *new_owner) listener_(EnvironmentChange::PanelRestarted);
    }
  }

  void subscribe(GDBusConnection* c, const char* sender, const char* interface, const char* member, const char* path,
                 const char* arg0) {
    guint id = g_dbus_connection_signal_subscribe(c, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_signal, this, nullptr);
    subscriptions_.push_back({c, id});
  }

  void run() {
    set_thread_name("overlay-session");
    g_main_context_push_thread_default(context_);
    GDBusConnection* system = connect(G_BUS_TYPE_SYSTEM);
    GDBusConnection* session = connect(G_BUS_TYPE_SESSION);
    if (system) {
      subscribe(system, kLogin, kLoginManager, "PrepareForSleep", kLoginPath, nullptr);
      std::string path = own_session_path(system);
      if (!path.empty()) {
        subscribe(system, kLogin, kLoginSession, "Lock", path.c_str(), nullptr);
        subscribe(system, kLogin, kLoginSession, "Unlock", path.c_str(), nullptr);
      }
    }
    if (session) {
      subscribe(session, kScreenSaver, kScreenSaver, "ActiveChanged", nullptr, nullptr);
      subscribe(session, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                kTrayWatcher);
    }
    {
      std::lock_guard lock(mutex_);
      any_bus_ = system || session;
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (system || session) g_main_loop_run(loop_);
    for (const auto& s : subscriptions_) g_dbus_connection_signal_unsubscribe(s.connection, s.id);
    subscriptions_.clear();
    // Let pending unsubscriptions finish before the connections go.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (system) g_object_unref(system);
    if (session) g_object_unref(session);
    g_main_context_pop_thread_default(context_);
  }

  overlay::EnvironmentListener listener_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool any_bus_ = false;
  std::vector<Subscription> subscriptions_;
};

}  // namespace

std::unique_ptr<overlay::EnvironmentSource> make_session_environment_source() { return std::make_unique<SessionSource>(); }

bool login_manager_present() {
  GDBusConnection* system = connect(G_BUS_TYPE_SYSTEM);
  if (!system) return false;
  bool present = name_has_owner(system, kLogin);
  g_object_unref(system);
  return present;
}

}  // namespace parlune::session
