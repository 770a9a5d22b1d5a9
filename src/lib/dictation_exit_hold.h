#pragma once
// The program's exit while the main page holds a dictation whose recording is not in its store yet
// (from the dictation's start until its backup is written): the page is told, stops a dictation that
// still records, and the exit waits for its word that the recording is saved, a few seconds at most.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/json.h"
#include "framework/application.h"

namespace parlune::lib {

// From the page: {"unsaved": true} while a dictation's recording exists only in the page,
// {"unsaved": false} once it is in its store (or none will be written).
inline constexpr const char* kDictationUnsavedEvent = "parlune://dictation-unsaved";
// To the main window: an exit waits for its unsaved dictation.
inline constexpr const char* kExitRequestedEvent = "parlune://exit-requested";
inline constexpr std::chrono::milliseconds kDictationExitWait{5000};

class DictationExitHold {
 public:
  explicit DictationExitHold(std::chrono::milliseconds bound = kDictationExitWait);

  // The page's word (kDictationUnsavedEvent); a payload without a boolean `unsaved` changes nothing.
  void take_page_word(const Json& payload);

  // Called on every exit request with its code. Answers whether the exit must wait: while the page
  // holds an unsaved dictation. The first such request calls `tell_page` and starts a waiter on the
  // blocking pool that calls `request_exit` with that request's code (0 when it had none) once the
  // page says the recording is saved, or after the bound; requests meanwhile wait too (their codes
  // are dropped), and once the waiter has asked, every request passes.
  bool hold(std::optional<int> code, const std::function<void()>& tell_page, std::function<void(int)> request_exit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds bound_;
};

// Hears the page's word on `app` for `hold`.
void follow_page_dictation_word(fw::Application& app, const std::shared_ptr<DictationExitHold>& hold);

}  // namespace parlune::lib
