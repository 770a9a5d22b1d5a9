#include "lib/dictation_exit_hold.h"

#include <condition_variable>
#include <mutex>

#include "common/log.h"
#include "common/runtime.h"

namespace parlune::lib {

struct DictationExitHold::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool unsaved = false;
  bool waiting = false;
  bool released = false;
};

DictationExitHold::DictationExitHold(std::chrono::milliseconds bound) : shared_(std::make_shared<Shared>()), bound_(bound) {}

void DictationExitHold::take_page_word(const Json& payload) {
  if (!payload.is_object()) return;
  auto it = payload.find("unsaved");
  if (it == payload.end() || !it->is_boolean()) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->unsaved = it->get<bool>();
  }
  shared_->changed.notify_all();
}

bool DictationExitHold::hold(std::optional<int> code, const std::function<void()>& tell_page,
                             std::function<void(int)> request_exit) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->released || !shared_->unsaved) return false;
    if (shared_->waiting) return true;
    shared_->waiting = true;
  }
  log_line("exit held back until the dictation's recording is saved");
  tell_page();
  TaskRuntime::global().spawn_blocking(
      [shared = shared_, bound = bound_, exit_code = code.value_or(0), request_exit = std::move(request_exit)] {
        bool saved = false;
        {
          std::unique_lock lock(shared->mutex);
          saved = shared->changed.wait_for(lock, bound, [&] { return !shared->unsaved; });
          shared->released = true;
          shared->waiting = false;
        }
        if (!saved) logf("exiting without the dictation's recording saved after {} ms", bound.count());
        request_exit(exit_code);
      });
  return true;
}

void follow_page_dictation_word(fw::Application& app, const std::shared_ptr<DictationExitHold>& hold) {
  app.listen_native(kDictationUnsavedEvent, [hold](const Json& payload) { hold->take_page_word(payload); });
}

}  // namespace parlune::lib
