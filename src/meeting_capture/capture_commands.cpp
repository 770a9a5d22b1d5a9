#include "meeting_capture/capture_commands.h"

#include <fmt/format.h>

#include <future>

#include "common/paths.h"
#include "common/runtime.h"
#include "common/uuid.h"
#include "meeting_capture/capture_thread.h"
#include "meeting_capture/crash_point.h"
#include "meeting_capture/meeting_texts.h"

namespace parlune::meeting {

namespace fs = std::filesystem;

CaptureOutcome join_capture_thread(CaptureJoinHandle& handle) {
  auto outcome = handle.join();
  if (!outcome) return fail(text::kThreadStopped);
  return std::move(*outcome);
}

CommandResult start_meeting_capture(MeetingCaptureManager& manager, std::shared_ptr<audio::AudioLayer> layer,
                                    const AppDataFolder& app_data, std::string_view user_id,
                                    const std::optional<std::string>& microphone_id,
                                    const std::optional<std::string>& system_audio_id, const CaptureTimings& timings) {
  if (!uuid::parse(user_id)) return fail(text::kInvalidOwner);
  std::lock_guard lock(manager.mutex);
  if (manager.closing.load()) return fail(text::kClosing);
  if (manager.live_threads() != 0) return fail(text::kPreviousFinishing);
  if (manager.session) return fail(text::kAlreadyRunning);

  const std::string id = uuid::new_v4();
  auto folder = recovery_folder(app_data);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = paths::create_private_dirs(*folder); !made) return std::unexpected(made.error());
  const auto names = meeting_file_names(*folder, id);

  MeetingSidecar sidecar;
  sidecar.id = id;
  sidecar.user_id = std::string(user_id);
  sidecar.created_at_epoch_ms = epoch_ms_now();
  sidecar.microphone_name = text::kDefaultMicrophoneName;
  sidecar.system_audio_name = text::kDefaultSystemName;
  sidecar.microphone_path = path_text(names.microphone);
  sidecar.system_path = path_text(names.system);
  sidecar.output_path = path_text(names.output);
  if (auto written = write_meeting_sidecar(names.sidecar, sidecar); !written) return std::unexpected(written.error());
  crash_point("after_sidecar1");

  auto stop = std::make_shared<StopChannel>();
  auto [ready_sender, ready_receiver] = make_channel<ReadyMessage>(1);
  Sender<ReadyMessage> entry_ready = ready_sender;

  manager.live_capture_threads->fetch_add(1);
  CaptureRequest request{id, microphone_id, system_audio_id, names.microphone, names.system, names.output};
  auto thread = spawn_named<CaptureOutcome>(
      "parlune-mcap",
      [layer, request = std::move(request), ready = std::move(ready_sender), entry_ready = std::move(entry_ready),
       receiver = stop->receiver(), guard = LiveThreadGuard(manager.live_capture_threads)]() mutable -> CaptureOutcome {
        auto result = run_meeting_capture(*layer, request, std::move(ready), receiver);
        if (!result) {
          (void)entry_ready.try_send(result.error());
          return std::unexpected(result.error());
        }
        return to_json(*result);
      });
  if (!thread) {
    remove_meeting_files(sidecar, names.sidecar);
    return std::unexpected(thread.error());
  }

  auto [status, message] = ready_receiver.recv_for(timings.ready_timeout);
  if (status != RecvStatus::Value) {
    stop->send();
    return fail(text::kDevicesTooSlow);  // the thread goes on alone; its files stay for recovery
  }
  if (auto* error = std::get_if<std::string>(&*message)) {
    (void)thread->join();
    remove_meeting_files(sidecar, names.sidecar);
    return fail(*error);
  }
  const auto& ready = std::get<CaptureReady>(*message);
  sidecar.microphone_name = ready.microphone_name;
  sidecar.system_audio_name = ready.system_audio_name;
  sidecar.recording_started_at_epoch_ms = ready.recording_started_at_epoch_ms;
  if (auto written = write_meeting_sidecar(names.sidecar, sidecar); !written) {
    stop->send();
    (void)thread->join();
    remove_meeting_files(sidecar, names.sidecar);
    return fail(fmt::format(fmt::runtime(text::kSecureMetadata), written.error()));
  }
  manager.session = CaptureSession{stop, std::move(*thread)};

  Json answer = Json::object();
  answer["id"] = id;
  answer["microphoneName"] = ready.microphone_name;
  answer["systemAudioName"] = ready.system_audio_name;
  answer["recordingStartedAtEpochMs"] = ready.recording_started_at_epoch_ms;
  return answer;
}

CommandResult stop_meeting_capture(MeetingCaptureManager& manager, const CaptureTimings& timings) {
  std::optional<CaptureSession> session;
  {
    std::lock_guard lock(manager.mutex);
    if (!manager.session) return fail(text::kNotRunning);
    session = std::move(manager.session);
    manager.session.reset();
  }
  session->stop->send();
  auto handle = std::make_shared<CaptureJoinHandle>(std::move(session->thread));
  std::future<CaptureOutcome> joined;
  try {
    joined = TaskRuntime::global().blocking([handle] { return join_capture_thread(*handle); });
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (joined.wait_for(timings.stop_timeout) != std::future_status::ready) return fail(text::kFinalizeSlow);
  try {
    return joined.get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the blocking task failed");
  }
}

}  // namespace parlune::meeting
