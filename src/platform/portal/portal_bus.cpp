#include "platform/portal/portal_bus.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <random>

namespace parlune::platform::portal {
namespace {

// How long a plain call or a property read may take; a portal that has not answered by then is
// taken as absent.
constexpr int kCallTimeoutMs = 5000;

std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void run_task(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

std::string Response::string(const char* key) const {
  if (!results.value) return {};
  GVariant* entry = g_variant_lookup_value(results.value, key, nullptr);
  if (!entry) return {};
  std::string out;
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(entry, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(entry, nullptr);
  g_variant_unref(entry);
  return out;
}

std::optional<std::uint32_t> Response::uint32(const char* key) const {
  if (!results.value) return std::nullopt;
  GVariant* entry = g_variant_lookup_value(results.value, key, G_VARIANT_TYPE_UINT32);
  if (!entry) return std::nullopt;
  std::uint32_t out = g_variant_get_uint32(entry);
  g_variant_unref(entry);
  return out;
}

Result<std::shared_ptr<PortalBus>> PortalBus::open() {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) return fail(fmt::format("The session bus is not available: {}", error_text(error)));
  std::shared_ptr<PortalBus> bus(new PortalBus());
  bus->connection_ = connection;
  const char* unique = g_dbus_connection_get_unique_name(connection);
  std::string sender = unique ? unique : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  bus->sender_ = sender;
  bus->context_ = g_main_context_new();
  bus->loop_ = g_main_loop_new(bus->context_, FALSE);
  std::promise<void> running;
  auto started = running.get_future();
  bus->thread_ = std::thread([raw = bus.get(), &running] {
    g_main_context_push_thread_default(raw->context_);
    g_main_context_invoke(raw->context_, [](gpointer data) -> gboolean {
      static_cast<std::promise<void>*>(data)->set_value();
      return G_SOURCE_REMOVE;
    }, &running);
    g_main_loop_run(raw->loop_);
    g_main_context_pop_thread_default(raw->context_);
  });
  started.wait();
  return bus;
}

PortalBus::~PortalBus() {
  if (loop_) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  if (connection_) g_object_unref(connection_);
}

void PortalBus::on_bus_thread(const std::function<void()>& task) {
  if (std::this_thread::get_id() == thread_.get_id()) return task();
  std::promise<void> done;
  std::function<void()> wrapped = [&] {
    task();
    done.set_value();
  };
  g_main_context_invoke(context_, [](gpointer data) -> gboolean {
    run_task(data);
    return G_SOURCE_REMOVE;
  }, &wrapped);
  done.get_future().wait();
}

std::string PortalBus::token() {
  // Counted for the whole process: every PortalBus shares the one connection, and a token used
  // twice would name a Request or Session object that already exists.
  static const std::uint32_t salt = std::random_device{}();
  static std::atomic<std::uint64_t> next{0};
  return fmt::format("parlune_{:08x}_{}", salt, ++next);
}

Result<VariantRef> PortalBus::call(const char* interface, const char* method, GVariant* parameters, const char* path) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kBusName, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail(error_text(error));
  return VariantRef(reply);
}

std::optional<std::uint32_t> PortalBus::uint32_property(const char* interface, const char* name) {
  auto reply = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply->value, "(v)", &boxed);
  std::optional<std::uint32_t> out;
  if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(boxed);
  if (boxed) g_variant_unref(boxed);
  return out;
}

std::optional<std::uint32_t> PortalBus::version(const char* interface) { return uint32_property(interface, "version"); }

Result<Response> PortalBus::request(const char* interface, const char* method,
                                    const std::function<GVariant*(const std::string&)>& parameters,
                                    std::chrono::milliseconds limit) {
  struct Waiting {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Response> response;
  };
  auto waiting = std::make_shared<Waiting>();
  auto on_response = [waiting](GVariant* args) {
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(ua{sv})"))) return;
    Response response;
    GVariant* results = nullptr;
    g_variant_get(args, "(u@a{sv})", &response.code, &results);
    response.results = VariantRef(results);
    std::lock_guard lock(waiting->mutex);
    if (!waiting->response) waiting->response = std::move(response);
    waiting->answered.notify_all();
  };
  // Subscribed before the call, on the path the portal will use, so an early Response is not missed.
  std::string token = this->token();
  std::string expected = fmt::format("{}/request/{}/{}", kObjectPath, sender_, token);
  unsigned subscription = subscribe("org.freedesktop.portal.Request", "Response", expected.c_str(), on_response);
  auto reply = call(interface, method, parameters(token));
  if (!reply) {
    unsubscribe(subscription);
    return fail(reply.error());
  }
  const char* handle = nullptr;
  g_variant_get(reply->value, "(&o)", &handle);
  if (handle && expected != handle) {
    // A portal that names its requests otherwise: followed from here on.
    unsubscribe(subscription);
    subscription = subscribe("org.freedesktop.portal.Request", "Response", handle, on_response);
  }
  std::unique_lock lock(waiting->mutex);
  bool answered = waiting->answered.wait_for(lock, limit, [&] { return waiting->response.has_value(); });
  lock.unlock();
  unsubscribe(subscription);
  if (!answered) {
    if (handle) (void)call("org.freedesktop.portal.Request", "Close", nullptr, handle);
    return fail(fmt::format("The desktop did not answer {}.{}.", interface, method));
  }
  lock.lock();
  return std::move(*waiting->response);
}

unsigned PortalBus::subscribe(const char* interface, const char* signal, const char* path, SignalHandler handler) {
  unsigned id = 0;
  std::string path_copy = path ? path : "";
  on_bus_thread([&] {
    auto* owned = new SignalHandler(std::move(handler));
    id = g_dbus_connection_signal_subscribe(
        connection_, kBusName, interface, signal, path ? path_copy.c_str() : nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) { (*static_cast<SignalHandler*>(data))(parameters); },
        owned, [](gpointer data) { delete static_cast<SignalHandler*>(data); });
  });
  return id;
}

unsigned PortalBus::on_portal_gone(std::function<void()> gone) {
  unsigned id = 0;
  on_bus_thread([&] {
    auto* owned = new std::function<void()>(std::move(gone));
    id = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kBusName, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
          const char* new_owner = nullptr;
          g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
          if (new_owner && *new_owner == '\0') (*static_cast<std::function<void()>*>(data))();
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });
  return id;
}

void PortalBus::unsubscribe(unsigned id) {
  if (id == 0) return;
  on_bus_thread([&] { g_dbus_connection_signal_unsubscribe(connection_, id); });
}

}  // namespace parlune::platform::portal
