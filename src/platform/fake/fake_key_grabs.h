#pragma once
// A stand-in for the key grabs: it keeps the registered accelerators and reports the presses and
// releases a test makes, on the test's thread.
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "platform/key_grab.h"

namespace parlune::fake {

class FakeKeyGrabs final : public platform::KeyGrabs {
 public:
  Result<void> register_shortcuts(const std::vector<std::string>& accelerators,
                                  platform::ShortcutCallback callback) override {
    std::lock_guard lock(mutex_);
    for (const auto& a : accelerators) {
      if (a.empty() || a.ends_with("+")) return fail(fmt::format("The shortcut \"{}\" names no key.", a));
      if (grabs_.contains(a)) return fail(fmt::format("The shortcut {} is already registered.", a));
    }
    for (const auto& a : accelerators) grabs_[a] = Grab{++next_id_, callback};
    return {};
  }
  Result<void> unregister(const std::vector<std::string>& accelerators) override {
    std::lock_guard lock(mutex_);
    for (const auto& a : accelerators) grabs_.erase(a);
    return {};
  }
  Result<void> unregister_all() override {
    std::lock_guard lock(mutex_);
    grabs_.clear();
    return {};
  }
  Result<bool> is_registered(const std::string& accelerator) override {
    std::lock_guard lock(mutex_);
    return grabs_.contains(accelerator);
  }

  void on_withdrawn(platform::WithdrawnCallback withdrawn) override {
    std::lock_guard lock(mutex_);
    withdrawn_ = std::move(withdrawn);
  }

  // The desktop takes the registration back, as a portal's closed session does; false when
  // nothing holds it.
  bool withdraw(const std::string& accelerator, const std::string& reason) {
    platform::WithdrawnCallback withdrawn;
    {
      std::lock_guard lock(mutex_);
      if (grabs_.erase(accelerator) == 0) return false;
      withdrawn = withdrawn_;
    }
    if (withdrawn) withdrawn(accelerator, reason);
    return true;
  }

  // The combination goes down or its main key comes up; false when nothing holds it.
  bool report(const std::string& accelerator, platform::ShortcutState state) {
    Grab grab;
    {
      std::lock_guard lock(mutex_);
      auto found = grabs_.find(accelerator);
      if (found == grabs_.end()) return false;
      grab = found->second;
    }
    grab.callback(platform::ShortcutEvent{accelerator, grab.id, state});
    return true;
  }

 private:
  struct Grab {
    std::uint32_t id = 0;
    platform::ShortcutCallback callback;
  };
  std::mutex mutex_;
  std::map<std::string, Grab> grabs_;
  platform::WithdrawnCallback withdrawn_;
  std::uint32_t next_id_ = 0;
};

}  // namespace parlune::fake
