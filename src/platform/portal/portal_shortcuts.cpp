#include "platform/portal/portal_shortcuts.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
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

// Why the desktop no longer holds a bound shortcut.
enum class Withdrawal { SessionClosed, RemovedInSettings, PortalGone };

std::string withdrawal_reason(const std::string& accelerator, Withdrawal why) {
  switch (why) {
    case Withdrawal::SessionClosed: return fmt::format("The desktop withdrew the shortcut {}.", accelerator);
    case Withdrawal::RemovedInSettings:
      return fmt::format("The shortcut {} was removed in the desktop's settings.", accelerator);
    case Withdrawal::PortalGone: break;
  }
  return fmt::format("The desktop's shortcut service stopped, and with it the shortcut {}.", accelerator);
}

class Shortcuts final : public PortalShortcuts {
 public:
  explicit Shortcuts(std::shared_ptr<PortalBus> bus) : bus_(std::move(bus)) {
    events_ = std::thread([this] { deliver(); });
    activated_ = bus_->subscribe(kShortcutsInterface, "Activated", portal::kObjectPath,
                                 [this](GVariant* args) { on_signal(args, ShortcutState::Pressed); });
    deactivated_ = bus_->subscribe(kShortcutsInterface, "Deactivated", portal::kObjectPath,
                                   [this](GVariant* args) { on_signal(args, ShortcutState::Released); });
    changed_list_ = bus_->subscribe(kShortcutsInterface, "ShortcutsChanged", portal::kObjectPath,
                                    [this](GVariant* args) { on_shortcuts_changed(args); });
    portal_gone_ = bus_->on_portal_gone([this] { withdraw_all(Withdrawal::PortalGone); });
  }

  ~Shortcuts() override {
    bus_->unsubscribe(activated_);
    bus_->unsubscribe(deactivated_);
    bus_->unsubscribe(changed_list_);
    bus_->unsubscribe(portal_gone_);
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
    // Followed from its creation on, so that a close during the binding is not missed.
    watch_session(*session);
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
    if (closed_.erase(*session)) {
      // The desktop closed the session while it was binding it: nothing of it is held.
      unwatch_session_later(*session);
      return fail(withdrawal_reason(first, Withdrawal::SessionClosed));
    }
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

  void on_withdrawn(WithdrawnCallback withdrawn) override {
    std::lock_guard lock(mutex_);
    withdrawn_ = std::move(withdrawn);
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
    unwatch_session(session);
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

  // The session's Closed signal: the desktop ended it (the user revoked the shortcuts in its
  // settings, or the desktop restarted its shortcut service).
  void watch_session(const std::string& session) {
    unsigned id = bus_->subscribe("org.freedesktop.portal.Session", "Closed", session.c_str(),
                                  [this, session](GVariant*) { on_session_closed(session); });
    std::lock_guard lock(mutex_);
    session_watches_[session] = id;
  }

  void unwatch_session(const std::string& session) {
    unsigned id = 0;
    {
      std::lock_guard lock(mutex_);
      auto found = session_watches_.find(session);
      if (found == session_watches_.end()) return;
      id = found->second;
      session_watches_.erase(found);
      closed_.erase(session);
    }
    bus_->unsubscribe(id);
  }

  // From the bus thread, where a handler may not unsubscribe itself: done on the event thread.
  // Called with the lock held.
  void unwatch_session_later(const std::string& session) {
    queue_.push_back([this, session] { unwatch_session(session); });
    changed_.notify_all();
  }

  // On the bus thread.
  void on_session_closed(const std::string& session) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->second.session != session) {
        ++it;
        continue;
      }
      any = true;
      withdraw(it++, Withdrawal::SessionClosed);
    }
    // A session still being bound: its binding fails once the desktop's answer comes.
    if (!any) closed_.insert(session);
    unwatch_session_later(session);
  }

  // On the bus thread: the desktop's list of a session's shortcuts changed; one of ours that is no
  // longer on it was removed in the desktop's settings.
  void on_shortcuts_changed(GVariant* args) {
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariantIter* list = nullptr;
    g_variant_get(args, "(&oa(sa{sv}))", &session, &list);
    std::set<std::string> listed;
    const char* id = nullptr;
    GVariant* details = nullptr;
    while (g_variant_iter_next(list, "(&s@a{sv})", &id, &details)) {
      listed.insert(id);
      g_variant_unref(details);
    }
    g_variant_iter_free(list);
    std::string path = session;
    std::lock_guard lock(mutex_);
    bool emptied = false;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->second.session != path || listed.contains(it->first)) {
        ++it;
        continue;
      }
      withdraw(it++, Withdrawal::RemovedInSettings);
      emptied = true;
    }
    if (!emptied) return;
    for (const auto& [accelerator, registration] : registrations_)
      if (registration.session == path) return;
    // Nothing of ours is left in it: the session is closed on the event thread.
    queue_.push_back([this, path] { close_session(path); });
    changed_.notify_all();
  }

  // On the bus thread: every registration is gone with the desktop's portal.
  void withdraw_all(Withdrawal why) {
    std::lock_guard lock(mutex_);
    std::set<std::string> sessions;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      sessions.insert(it->second.session);
      withdraw(it++, why);
    }
    for (const auto& session : sessions) unwatch_session_later(session);
  }

  // With the lock held: the registration is forgotten at once (a release wait for it ends), and
  // the page hears of it in order with the events before it: the release of a held shortcut first.
  void withdraw(std::map<std::string, Registration>::iterator it, Withdrawal why) {
    std::string accelerator = it->first;
    Registration registration = std::move(it->second);
    registrations_.erase(it);
    if (registration.held) {
      ShortcutEvent released{accelerator, registration.id, ShortcutState::Released};
      queue_.push_back([callback = registration.callback, released] {
        if (callback) callback(released);
      });
    }
    queue_.push_back([this, accelerator, reason = withdrawal_reason(accelerator, why)] {
      WithdrawnCallback withdrawn;
      {
        std::lock_guard lock(mutex_);
        withdrawn = withdrawn_;
      }
      if (withdrawn) withdrawn(accelerator, reason);
    });
    changed_.notify_all();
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
    queue_.push_back([callback = found->second.callback, event = ShortcutEvent{found->first, found->second.id, state}] {
      if (callback) callback(event);
    });
    changed_.notify_all();
  }

  // The event thread: callbacks one at a time, in order, free to call the methods.
  void deliver() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& error) {
        logf("shortcut callback failed: {}", error.what());
      }
      lock.lock();
    }
  }

  std::shared_ptr<PortalBus> bus_;
  unsigned activated_ = 0;
  unsigned deactivated_ = 0;
  unsigned changed_list_ = 0;
  unsigned portal_gone_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Registration> registrations_;
  std::map<std::string, unsigned> session_watches_;  // session path -> its Closed subscription
  std::set<std::string> closed_;  // sessions the desktop closed while they were being bound
  WithdrawnCallback withdrawn_;
  // The event thread's work, in order: the callbacks' events and what must not run on the bus thread.
  std::deque<std::function<void()>> queue_;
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
