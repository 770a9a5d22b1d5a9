#include "meeting_detection/meeting_context.h"

#include <unistd.h>

#include <exception>

#include "common/log.h"
#include "common/runtime.h"
#include "meeting_detection/meeting_title.h"

namespace parlune::meeting_detection {

Json MeetingContext::to_json() const {
  Json out = Json::object();
  out["provider"] = provider;
  out["confidence"] = confidence;
  return out;
}

Result<std::optional<MeetingContext>> detect_meeting_context(ForegroundWindowSource& source,
                                                             uint32_t own_process_id) {
  auto window = source.foreground_window();
  if (!window) return std::unexpected(window.error());
  if (!*window) return std::optional<MeetingContext>{};
  const ForegroundWindow& foreground = **window;
  if (foreground.process_id == 0 || foreground.process_id == own_process_id) return std::optional<MeetingContext>{};
  auto provider = meeting_provider_for_title(foreground.title);
  if (!provider) return std::optional<MeetingContext>{};
  return std::optional<MeetingContext>{MeetingContext{*provider}};
}

CommandResult get_meeting_context(ForegroundWindowSource& source, TaskRuntime& runtime) {
  const auto own = static_cast<uint32_t>(::getpid());
  auto detection = runtime.blocking([&source, own] { return detect_meeting_context(source, own); });
  try {
    auto context = detection.get();
    // No display to ask: the page polls, so this stays out of the log.
    if (!context) return fail(std::string(DETECTION_UNAVAILABLE));
    if (!*context) return Json(nullptr);
    return (*context)->to_json();
  } catch (const std::exception& e) {
    logf("meeting detection ended abnormally: {}", e.what());
  } catch (...) {
    logf("meeting detection ended abnormally");
  }
  return fail(std::string(DETECTION_UNAVAILABLE));
}

CommandResult get_meeting_context(ForegroundWindowSource& source) {
  return get_meeting_context(source, TaskRuntime::global());
}

}  // namespace parlune::meeting_detection
