#include "lib/command_table.h"

namespace parlune::lib {
namespace {
using K = CommandKind;
using T = ArgType;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> t = {
      {"copy_text", K::Sync, {{"text", T::String}}},
      {"mac_accessibility_status", K::Sync, {}},
      {"request_mac_accessibility", K::Sync, {}},
      {"open_mac_accessibility_settings", K::Sync, {}},
      {"set_tray_labels", K::Sync, {{"app", T::App}, {"items", T::State}, {"labels", T::TrayLabels}}},
      {"set_tray_hands_free", K::Sync, {{"items", T::State}, {"label", T::String}}},
      {"remember_insertion_target", K::Sync, {{"target", T::State}}},
      {"follow_insertion_target", K::Sync, {{"target", T::State}, {"reset", T::Bool}}},
      {"inject_text", K::Blocking, {{"app", T::App}, {"text", T::String}, {"target", T::State}}},
      {"wait_for_shortcut_release", K::Blocking, {{"shortcut", T::String}}},
      {"overlay_set_visible", K::Sync, {{"app", T::App}, {"watchdog", T::State}, {"visible", T::Bool}}},
      {"overlay_pong", K::Async, {{"watchdog", T::State}, {"seq", T::U64}}},
      {"get_runtime_capabilities", K::Sync, {}},
      {"input_routes", K::Async, {}},
      {"input_sample_rate", K::Async, {{"label", T::OptString}}},
      {"web_auth", K::Async, {{"app", T::App}, {"url", T::String}}},
      {"register_fn_shortcut", K::Async, {{"app", T::App}}},
      {"unregister_fn_shortcut", K::Async, {{"app", T::App}}},
      {"begin_mic_start", K::Async, {{"window", T::Window}}},
      {"end_mic_start", K::Async, {{"window", T::Window}}},
      {"begin_audio_import", K::Async, {{"app", T::App}, {"extension", T::String}}},
      {"append_audio_import_chunk", K::Async, {{"app", T::App}, {"id", T::String}, {"offset", T::U64}, {"data", T::String}}},
      {"discard_audio_import", K::Async, {{"app", T::App}, {"id", T::String}}},
      {"compress_audio_import",
       K::Blocking,
       {{"app", T::App},
        {"id", T::String},
        {"expectedDurationSeconds", T::F64},
        {"partSeconds", T::OptF64},
        {"maxPartBytes", T::OptU64}}},
      {"start_meeting_capture",
       K::Async,
       {{"app", T::App}, {"state", T::State}, {"userId", T::String}, {"microphoneId", T::OptString},
        {"systemAudioId", T::OptString}}},
      {"stop_meeting_capture", K::Blocking, {{"state", T::State}}},
      {"delete_meeting_audio", K::Sync, {{"app", T::App}, {"path", T::String}}},
      {"reveal_meeting_audio", K::Sync, {{"app", T::App}, {"path", T::String}}},
      {"list_audio_devices", K::Sync, {}},
      {"recover_interrupted_meetings", K::Blocking, {{"app", T::App}, {"userId", T::String}}},
      {"prepare_meeting_upload", K::Blocking, {{"app", T::App}, {"path", T::String}}},
      {"upload_meeting_audio",
       K::Async,
       {{"app", T::App},
        {"path", T::String},
        {"uploadUrl", T::String},
        {"completionUrl", T::String},
        {"completionToken", T::String},
        {"jobId", T::String},
        {"mimeType", T::String},
        {"uploadToken", T::OptString},
        {"storagePath", T::OptString}}},
      {"get_meeting_context", K::Blocking, {}},
      {"retain_meeting_audio", K::Sync, {{"app", T::App}, {"path", T::String}, {"transcriptionId", T::String}}},
      {"prune_playback_audio", K::Sync, {{"app", T::App}, {"keep", T::Strings}}},
      {"delete_playback_audio", K::Sync, {{"app", T::App}, {"path", T::String}}},
      {"playback_audio_exists", K::Sync, {{"app", T::App}, {"path", T::String}}},
  };
  return t;
}
}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  // Few enough names that comparing by length, then bytes, needs no index.
  for (const auto& c : table()) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

bool is_supplied(ArgType type) { return type == ArgType::App || type == ArgType::Window || type == ArgType::State; }

std::string_view kind_name(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sync:
      return "sync";
    case CommandKind::Async:
      return "async";
    case CommandKind::Blocking:
      return "blocking";
  }
  return "";
}

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "string";
    case ArgType::Bool:
      return "boolean";
    case ArgType::U64:
      return "u64";
    case ArgType::F64:
      return "number";
    case ArgType::Strings:
      return "string[]";
    case ArgType::TrayLabels:
      return "TrayLabels";
    case ArgType::OptString:
      return "string?";
    case ArgType::OptU64:
      return "u64?";
    case ArgType::OptF64:
      return "number?";
    case ArgType::App:
      return "app";
    case ArgType::Window:
      return "window";
    case ArgType::State:
      return "state";
  }
  return "";
}

}  // namespace parlune::lib
