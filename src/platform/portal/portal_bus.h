#pragma once
// The desktop portal (org.freedesktop.portal.Desktop) on the session bus, as the portal backends of
// this folder use it: properties, plain calls, calls answered through a Request object's Response
// signal, and signal subscriptions. One GDBus connection; signals are delivered on a thread of the
// bus's own, so a caller that waits for a Response never depends on the toolkit's main loop.
// Internal to src/platform/portal (it includes GIO).
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"

namespace parlune::platform::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
// A session's creation is answered by the portal itself, without asking the user: later is a hang.
inline constexpr auto kSessionLimit = std::chrono::seconds(30);

// A GVariant reference that is given up with the object.
struct VariantRef {
  GVariant* value = nullptr;
  VariantRef() = default;
  explicit VariantRef(GVariant* owned) : value(owned) {}
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  VariantRef(VariantRef&& other) noexcept : value(other.value) { other.value = nullptr; }
  VariantRef& operator=(VariantRef&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~VariantRef() {
    if (value) g_variant_unref(value);
  }
};

// What a portal request answered: 0 success, 1 the user declined, 2 any other end; and its results
// (a{sv}).
struct Response {
  std::uint32_t code = 2;
  VariantRef results;
  // A string or object-path entry of the results; empty when there is none.
  std::string string(const char* key) const;
  std::optional<std::uint32_t> uint32(const char* key) const;
};

class PortalBus {
 public:
  // The session bus; an error when there is none.
  static Result<std::shared_ptr<PortalBus>> open();
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  // The "version" property of the portal interface; none when the desktop does not offer it.
  std::optional<std::uint32_t> version(const char* interface);
  // A uint32 property of the portal interface; none when it cannot be read.
  std::optional<std::uint32_t> uint32_property(const char* interface, const char* name);

  // A plain method call on the portal object (or on `path`); `parameters` is consumed.
  Result<VariantRef> call(const char* interface, const char* method, GVariant* parameters,
                          const char* path = kObjectPath);

  // A call that the portal answers through a Request object: `parameters` builds the arguments
  // with the handle token it is given (the options' "handle_token"). Waits for the Response at
  // most `limit` (a portal may wait for the user's consent).
  Result<Response> request(const char* interface, const char* method,
                           const std::function<GVariant*(const std::string& handle_token)>& parameters,
                           std::chrono::milliseconds limit);

  // A token for the options of a call ("handle_token", "session_handle_token"), unique in this process.
  std::string token();

  using SignalHandler = std::function<void(GVariant* parameters)>;
  // Delivers the portal's signal (on any path when `path` is null) on the bus thread until
  // unsubscribed; a handler must not make calls that wait for a Response.
  unsigned subscribe(const char* interface, const char* signal, const char* path, SignalHandler handler);
  void unsubscribe(unsigned id);
  // Calls `gone` on the bus thread each time the portal's name loses its owner (the desktop's
  // portal stopped or was restarted); undone by unsubscribe.
  unsigned on_portal_gone(std::function<void()> gone);

 private:
  PortalBus() = default;
  // Runs `task` on the bus thread and waits for it.
  void on_bus_thread(const std::function<void()>& task);

  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::string sender_;  // the unique name with '.' and ':' as the Request paths write it
};

}  // namespace parlune::platform::portal
