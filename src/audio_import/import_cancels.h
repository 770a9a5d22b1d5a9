#pragma once
// The process-wide table of cancel flags, one per import being compressed. The decode loop reads its
// flag before every packet without the lock; setting a flag and a run's final reading of it happen
// under the lock, so a discard either stops the run or finds it finished, never in between.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace parlune::audio_import {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class ImportCancels {
 public:
  // Registers a new flag (false) under `id`, or answers none when a compression of `id` is
  // registered already.
  CancelFlag start(std::string_view id);
  // Sets the flag stored under `id`, if any, and answers whether there was one; the entry stays.
  bool cancel(std::string_view id);
  // The run's last step: in one locked step reads whether `flag` was set and removes the entry of
  // `id` (whatever flag it holds by now).
  bool finish(std::string_view id, const CancelFlag& flag);
  bool contains(std::string_view id) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag, std::less<>> flags_;
};

// The program's table; created on first use and never destroyed.
ImportCancels& audio_import_cancels();

}  // namespace parlune::audio_import
