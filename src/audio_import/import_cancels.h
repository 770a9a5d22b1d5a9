#pragma once
// The process-wide table of cancel flags, one per import being compressed. A flag is set by a single
// store without the table's lock and read by the decode loop before every packet.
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
  // Sets the flag stored under `id`, if any; the entry stays.
  void cancel(std::string_view id);
  // Removes the entry of `id`, whatever flag it holds.
  void finish(std::string_view id);
  bool contains(std::string_view id) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag, std::less<>> flags_;
};

// The program's table; created on first use and never destroyed.
ImportCancels& audio_import_cancels();

}  // namespace parlune::audio_import
