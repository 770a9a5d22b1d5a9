/*
 * Gives each run a shared flag under its id, which cancel() can raise from another thread and
 * finish() reads and retires.
 */
#include "audio_import/import_cancels.h"

namespace parlune::audio_import {

CancelFlag ImportCancels::start(std::string_view id) {
  std::lock_guard lock(mutex_);
  // A caller that gets null must not call finish(), which erases by id and would remove the other
  // run's entry.
  if (flags_.find(id) != flags_.end()) return nullptr;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  flags_.emplace(std::string(id), flag);
  return flag;
}

bool ImportCancels::cancel(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(id);
  if (it == flags_.end()) return false;
  it->second->store(true);
  return true;
}

bool ImportCancels::finish(std::string_view id, const CancelFlag& flag) {
  std::lock_guard lock(mutex_);
  if (auto it = flags_.find(id); it != flags_.end()) flags_.erase(it);
  // Reads the run's own flag, not the table's, so the answer holds even if the entry is gone.
  return flag && flag->load();
}

bool ImportCancels::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return flags_.find(id) != flags_.end();
}

size_t ImportCancels::size() const {
  std::lock_guard lock(mutex_);
  return flags_.size();
}

ImportCancels& audio_import_cancels() {
  static auto* table = new ImportCancels();
  return *table;
}

}  // namespace parlune::audio_import
