#include "platform/portal/portal_shortcuts.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "platform/portal/portal_bus.h"
#include "platform/portal/portal_keys.h"

namespace parlune::platform {
namespace {

using portal::PortalBus;
using portal::VariantRef;

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// The desktop may show the user a dialog before it binds; an answer later than this is a hang.
constexpr auto kBindLimit = std::chrono::minutes(5);

std::string refusal(const std::string& accelerator, std::uint32_t code) {
  if (code == 1) return fmt::format("The desktop declined the shortcut {}.", accelerator);
  return fmt::format("The desktop could not bind the shortcut {}.", accelerator);
}

class Shortcuts final : public PortalShortcuts {
 public:
  explicit Shortcuts(std::shared_ptr<PortalBus> bus) : bus_(std::move(bus)) {
    events_ = std::thread([this] { deliver(); });
    activated_ = bus_->subscribe(kShortcutsInterface, "Activated", portal::kObjectPath,
                                 [this](GVariant* args) { on_signal(args, ShortcutState::Pressed); });
    deactivated_ = bus_->subscribe(kShortcutsInterface, "Deactivated", portal::kObjectPath,
                                   [this](GVariant* args) { on_signal(args, ShortcutState::Released); });
  }

  ~Shortcuts() override {
    bus_->unsubscribe(activated_);
    bus_->unsubscribe(deactivated_);
    (void)unregister_all();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    events_.join();
  }

  Result<void> register_shortcuts(const std::vector<std::string>& accelerators, ShortcutCallback callback) override {
    std::vector<std::pair<std::string, std::string>> triggers;
    for (const auto& accelerator : accelerators) {
      auto trigger = portal::shortcut_trigger(accelerator);
      if (!trigger) return fail(trigger.error());
      std::lock_guard lock(mutex_);
      if (registrations_.contains(accelerator)) return fail(fmt::format("The shortcut {} is already registered.", accelerator));
      triggers.emplace_back(accelerator, *trigger);
    }
    if (triggers.empty()) return {};
    auto session = create_session();
    if (!session) return fail(session.error());
    auto bound = bus_->request(kShortcutsInterface, "BindShortcuts", [&](const std::string& token) {
      GVariantBuilder shortcuts;
      g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
      for (const auto& [accelerator, trigger] : triggers) {
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&details, "{sv}", "description",
                              g_variant_new_string(fmt::format("Parlune: {}", accelerator).c_str()));
        g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
        g_variant_builder_add(&shortcuts, "(sa{sv})", accelerator.c_str(), &details);
      }
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      return g_variant_new("(oa(sa{sv})sa{sv})", session->c_str(), &shortcuts, "", &options);
    }, kBindLimit);
    const std::string& first = triggers.front().first;
    if (!bound || bound->code != 0) {
      close_session(*session);
      if (!bound) return fail(fmt::format("The desktop could not bind the shortcut {}: {}", first, bound.error()));
      return fail(refusal(first, bound->code));
    }
    // Every shortcut asked for must be among those the desktop bound.
    std::vector<std::string> granted;
    if (GVariant* list = bound->results.value ? g_variant_lookup_value(bound->results.value, "shortcuts",
                                                                        G_VARIANT_TYPE("a(sa{sv})"))
                                              : nullptr) {
      GVariantIter iter;
      g_variant_iter_init(&iter, list);
      const char* id = nullptr;
      GVariant* details = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &details)) {
        granted.emplace_back(id);
        g_variant_unref(details);
      }
      g_variant_unref(list);
    }
    for (const auto& [accelerator, trigger] : triggers) {
      if (std::find(granted.begin(), granted.end(), accelerator) == granted.end()) {
        close_session(*session);
        return fail(refusal(accelerator, 2));
      }
    }
    std::lock_guard lock(mutex_);
    for (const auto& [accelerator, trigger] : triggers)
      registrations_[accelerator] = Registration{++next_id_, *session, callback, false};
    return {};
  }

  Result<void> unregister(const std::vector<std::string>& accelerators) override {
    std::vector<std::string> sessions;
    {
      std::lock_guard lock(mutex_);
      for (const auto& accelerator : accelerators) {
        auto found = registrations_.find(accelerator);
        if (found == registrations_.end()) continue;
        sessions.push_back(found->second.session);
        registrations_.erase(found);
      }
      changed_.notify_all();
    }
    for (const auto& session : sessions) close_session_if_unused(session);
    return {};
  }

  Result<void> unregister_all() override {
    std::vector<std::string> all;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [accelerator, registration] : registrations_) all.push_back(accelerator);
    }
    return unregister(all);
  }

  Result<bool> is_registered(const std::string& accelerator) override {
    std::lock_guard lock(mutex_);
    return registrations_.contains(accelerator);
  }

  std::optional<bool> held(const std::string& accelerator) override {
    std::lock_guard lock(mutex_);
    auto found = registrations_.find(accelerator);
    if (found == registrations_.end()) return std::nullopt;
    return found->second.held;
  }

  void wait_released(const std::string& accelerator) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      auto found = registrations_.find(accelerator);
      return stopping_ || found == registrations_.end() || !found->second.held;
    });
  }

 private:
  struct Registration {
    std::uint32_t id = 0;
    std::string session;
    ShortcutCallback callback;
    bool held = false;
  };

  Result<std::string> create_session() {
    auto created = bus_->request(kShortcutsInterface, "CreateSession", [&](const std::string& token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
      g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(bus_->token().c_str()));
      return g_variant_new("(a{sv})", &options);
    }, portal::kSessionLimit);
    if (!created) return fail(fmt::format("The desktop's shortcut service did not open a session: {}", created.error()));
    std::string session = created->string("session_handle");
    if (created->code != 0 || session.empty())
      return fail("The desktop's shortcut service did not open a session.");
    return session;
  }

  void close_session(const std::string& session) {
    (void)bus_->call("org.freedesktop.portal.Session", "Close", nullptr, session.c_str());
  }

  void close_session_if_unused(const std::string& session) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [accelerator, registration] : registrations_)
        if (registration.session == session) return;
    }
    close_session(session);
  }

  // On the bus thread: the press or release of a bound shortcut, handed to the event thread.
  void on_signal(GVariant* args, ShortcutState state) {
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(args, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    g_variant_unref(options);
    std::lock_guard lock(mutex_);
    auto found = registrations_.find(id);
    if (found == registrations_.end() || found->second.session != session) return;
    bool pressed = state == ShortcutState::Pressed;
    // One press per hold and one release after it, as the X11 grabs deliver them.
    if (found->second.held == pressed) return;
    found->second.held = pressed;
    queue_.push_back({found->second.callback, ShortcutEvent{found->first, found->second.id, state}});
    changed_.notify_all();
  }

  // The event thread: callbacks one at a time, in order, free to call the methods.
  void deliver() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [callback, event] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        if (callback) callback(event);
      } catch (const std::exception& error) {
        logf("shortcut callback failed: {}", error.what());
      }
      lock.lock();
    }
  }

  std::shared_ptr<PortalBus> bus_;
  unsigned activated_ = 0;
  unsigned deactivated_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Registration> registrations_;
  std::deque<std::pair<ShortcutCallback, ShortcutEvent>> queue_;
  std::uint32_t next_id_ = 0;
  bool stopping_ = false;
  std::thread events_;
};

}  // namespace

bool desktop_offers_global_shortcuts() {
  static const bool offered = [] {
    auto bus = PortalBus::open();
    return bus && (*bus)->version(kShortcutsInterface).has_value();
  }();
  return offered;
}

Result<std::unique_ptr<PortalShortcuts>> open_portal_shortcuts() {
  auto bus = PortalBus::open();
  if (!bus) return fail(bus.error());
  if (!(*bus)->version(kShortcutsInterface)) return fail("The desktop offers no global-shortcuts portal.");
  return std::unique_ptr<PortalShortcuts>(std::make_unique<Shortcuts>(std::move(*bus)));
}

}  // namespace parlune::platform
