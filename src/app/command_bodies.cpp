// Plug-in point of the features. Each feature adds its command bodies with one call in
// `fill_command_bodies` (a function of its own that fills the BodyTable), and its start-up work with
// one entry in the setup steps. Commands without a body answer "This feature is not available in
// this build yet.".
#include "app/command_bodies.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "audio_compress/compress_driver.h"
#include "audio_import/import_compression.h"
#include "audio_import/import_staging.h"
#include "audio_upload/audio_upload.h"
#include "audio_upload/curl_https_client.h"
#include "common/build_settings.h"
#include "common/log.h"
#include "framework/application.h"
#include "app/feature_setup.h"
#include "insertion/copy_text.h"
#include "insertion/insertion_gate.h"
#include "insertion/insertion_road.h"
#include "insertion/insertion_texts.h"
#include "insertion/typing_only_clipboard.h"
#include "insertion/insertion_target.h"
#include "lib/dictation_exit_hold.h"
#include "lib/platform_answers.h"
#include "lib/shortcut_plugin.h"
#include "insertion/shortcut_release.h"
#include "app/updater_plugin.h"
#include "updater/install_location.h"
#include "insertion/text_insertion.h"
#include "platform/wait_clock.h"
#include "platform/x11/key_grab.h"
#include "platform/x11/x11_desktop.h"
#include "platform/session/session_kind.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/portal/portal_shortcuts.h"
#include "platform/portal/remote_desktop_keyboard.h"
#include "common/paths.h"
#include "meeting_capture/capture_commands.h"
#include "meeting_capture/exit_hold.h"
#include "meeting_capture/meeting_devices.h"
#include "meeting_capture/meeting_files.h"
#include "meeting_capture/playback_store.h"
#include "meeting_capture/recovery.h"
#include "meeting_capture/upload_preparation.h"
#include "meeting_detection/desktop_foreground.h"
#include "meeting_detection/meeting_context.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/shell/url_opener.h"

namespace parlune::app {
namespace {

// How long the exit waits for the clipboard manager to take the clipboard over.
constexpr auto kClipboardHandOverLimit = std::chrono::milliseconds(2000);
// How long the exit waits for an update being unpacked to stop and clean up.
constexpr auto kUpdateStopLimit = std::chrono::milliseconds(3000);

// The X11 desktop services, opened on first use (after the toolkit opened its display) and kept for
// the life of the process: detached clipboard-restore threads use them. On a Wayland session the
// compositor's own services come beside them, for the native Wayland windows.
struct Desktop {
  platform::X11Desktop services;
  std::unique_ptr<InsertionServices> insertion;
  // Wayland session only: the window system that also names the focused Wayland surface, the
  // compositor connection (none when it could not be made) and the insertions through it.
  std::unique_ptr<platform::WindowSystem> session_windows;
  std::unique_ptr<platform::KeyboardFactory> xwayland_keyboard;
  std::unique_ptr<platform::WaylandDesktop> wayland;
  TypingOnlyClipboard no_clipboard;
  std::unique_ptr<InsertionServices> wayland_paste;
  std::unique_ptr<InsertionServices> wayland_typing;
  // The remote-desktop portal's keyboard (none when the session bus cannot be asked), with the X11
  // clipboard that the compositor shares with its Wayland clients.
  std::unique_ptr<platform::RemoteDesktopKeyboard> portal_keyboard;
  std::unique_ptr<InsertionServices> wayland_portal;

  platform::WindowSystem& windows() { return session_windows ? *session_windows : *services.windows; }
  platform::KeyboardFactory& x11_keyboard() { return xwayland_keyboard ? *xwayland_keyboard : *services.keyboard; }
  WaylandOffers offers() const {
    WaylandOffers offers;
    if (wayland) {
      auto globals = wayland->globals();
      offers.virtual_keyboard = globals.virtual_keyboard;
      offers.data_control = globals.data_control;
    }
    offers.remote_desktop = portal_keyboard && portal_keyboard->available();
    return offers;
  }
};
std::mutex desktop_mutex;
Desktop* opened_desktop = nullptr;

// The global-shortcuts portal's shortcuts once the plugin started them (they live as long as the
// program); the release wait of a press they delivered follows them.
std::atomic<platform::ShortcutHolds*> portal_shortcut_holds{nullptr};

// Test builds leave the compositor's interfaces named in PARLUNE_TEST_WAYLAND_UNBOUND (comma
// separated) alone, as a compositor that does not offer them.
std::vector<std::string> wayland_interfaces_left_unbound() {
  std::vector<std::string> names;
  if constexpr (build::kTestHooks) {
    const char* list = std::getenv("PARLUNE_TEST_WAYLAND_UNBOUND");
    for (std::string_view rest = list ? list : ""; !rest.empty();) {
      auto comma = rest.find(',');
      if (auto name = rest.substr(0, comma); !name.empty()) names.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return names;
}

void open_wayland_side(Desktop& d) {
  const platform::DesktopSession& session = platform::desktop_session();
  auto wayland = platform::open_wayland_desktop(session.wayland_display, wayland_interfaces_left_unbound());
  if (wayland) d.wayland = std::move(*wayland);
  d.session_windows = platform::wayland_session_windows(*d.services.windows, d.wayland.get());
  d.xwayland_keyboard = platform::xwayland_keyboard_factory(*d.services.keyboard);
  // The restore token the remote-desktop portal hands out is kept beside the program's data.
  std::filesystem::path token_file;
  if (auto data = paths::app_data_folder(build::kIdentifier)) token_file = *data / "remote-desktop-token";
  d.portal_keyboard = platform::open_remote_desktop_keyboard(token_file);
  if (d.portal_keyboard && d.portal_keyboard->available()) {
    logf("Desktop portal: remote-desktop keyboard offered");
    d.wayland_portal.reset(new InsertionServices{d.windows(), *d.services.keys, *d.portal_keyboard,
                                                 *d.services.clipboard, system_wait_clock(), InsertionGate::global()});
  }
  if (!wayland) {
    logf("Text cannot reach native Wayland windows: {}", wayland.error());
    return;
  }
  auto offers = d.offers();
  logf("Wayland compositor: virtual keyboard {}, data-control clipboard {}, list of windows {}",
       offers.virtual_keyboard ? "yes" : "no", offers.data_control ? "yes" : "no",
       d.wayland->globals().toplevels ? "yes" : "no");
  d.wayland_paste.reset(new InsertionServices{d.windows(), *d.services.keys, d.wayland->keyboard(),
                                              d.wayland->clipboard(), system_wait_clock(), InsertionGate::global()});
  d.wayland_typing.reset(new InsertionServices{d.windows(), *d.services.keys, d.wayland->keyboard(), d.no_clipboard,
                                               system_wait_clock(), InsertionGate::global()});
}

Result<Desktop*> desktop() {
  std::lock_guard lock(desktop_mutex);
  Desktop*& opened = opened_desktop;
  if (opened) return opened;
  auto services = platform::open_x11_desktop();
  if (!services) return fail(services.error());
  auto* d = new Desktop{std::move(*services), nullptr};
  if (platform::desktop_session().kind == platform::SessionKind::Wayland) open_wayland_side(*d);
  d->insertion.reset(new InsertionServices{d->windows(), *d->services.keys, d->x11_keyboard(),
                                           *d->services.clipboard, system_wait_clock(),
                                           InsertionGate::global()});
  opened = d;
  return opened;
}

// The insertion by the road the session, the target and the compositor allow.
Result<void> insert_by_road(std::string text, std::optional<platform::WindowId> target, Desktop& d) {
  switch (choose_insertion_road(platform::desktop_session().kind, target_kind(target), d.offers())) {
    case InsertionRoad::X11: return insert_text(std::move(text), target, *d.insertion);
    case InsertionRoad::VirtualKeyboardPaste: return insert_text(std::move(text), target, *d.wayland_paste);
    case InsertionRoad::VirtualKeyboardTyping: return insert_text(std::move(text), target, *d.wayland_typing);
    case InsertionRoad::RemoteDesktopPortal: return insert_text(std::move(text), target, *d.wayland_portal);
    case InsertionRoad::None: break;
  }
  return fail(insertion_text::kNoWaylandRoad);
}

void register_insertion_bodies(lib::BodyTable& t) {
  // The clipboard service of the insertions, so a copied text is served (and handed to a clipboard
  // manager at exit) like a pasted one.
  t.set("copy_text", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    auto d = desktop();
    if (!d) return fail(d.error());
    return copy_text(a.str("text"), *(*d)->services.clipboard);
  });
  t.set("remember_insertion_target", [](const lib::CommandContext& ctx, const lib::ArgValues&) -> CommandResult {
    auto d = desktop();
    if (!d) return fail(d.error());
    return remember_insertion_target(ctx.app->state<lib::InsertionTarget>(), (*d)->windows());
  });
  t.set("follow_insertion_target", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    auto d = desktop();
    if (!d) return fail(d.error());
    return follow_insertion_target(a.boolean("reset"), ctx.app->state<lib::InsertionTarget>(), (*d)->windows());
  });
  // Blocking bodies: the dispatcher already runs them on the blocking pool.
  t.set("inject_text", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    auto d = desktop();
    if (!d) return fail(d.error());
    auto target = copy_insertion_target(ctx.app->state<lib::InsertionTarget>());
    auto done = insert_by_road(a.str("text"), target, **d);
    if (!done) return fail(done.error());
    return nullptr;
  });
  t.set("wait_for_shortcut_release", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    auto d = desktop();
    if (!d) return fail(d.error());
    // Push-to-talk held by a command (the desktop's own key binding ran `parlune --shortcut`) is
    // released by the command's release: the keys are the desktop's, which the X key state does
    // not see.
    auto* shortcuts = ctx.app ? dynamic_cast<lib::GlobalShortcutPlugin*>(ctx.app->plugin("global-shortcut")) : nullptr;
    if (shortcuts && shortcuts->command_road().push_to_talk_held()) {
      shortcuts->command_road().wait_released();
      return true;
    }
    // A press the portal delivered is released by the portal's Deactivated: the X key state does
    // not see keys pressed over a native Wayland window.
    std::string shortcut = a.str("shortcut");
    if (auto* holds = portal_shortcut_holds.load(); holds && holds->held(shortcut).has_value()) {
      holds->wait_released(shortcut);
      return true;
    }
    return wait_for_key_release(shortcut, *(*d)->services.keys, system_wait_clock());
  });
}

// Whether the window in the foreground is a meeting. A display that cannot be opened means the
// desktop cannot be asked at all.
void register_meeting_detection_bodies(lib::BodyTable& t) {
  t.set("get_meeting_context", [](const lib::CommandContext&, const lib::ArgValues&) -> CommandResult {
    auto d = desktop();
    if (!d) return fail(std::string(meeting_detection::DETECTION_UNAVAILABLE));
    meeting_detection::DesktopForegroundSource source((*d)->windows());
    return meeting_detection::get_meeting_context(source);
  });
}

// Staging and compression of audio files the page sends in chunks.
void register_audio_import_bodies(lib::BodyTable& t) {
  t.set("begin_audio_import", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return audio_import::begin_audio_import(audio_import::audio_import_root(), a.str("extension"));
  });
  t.set("append_audio_import_chunk", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return audio_import::append_audio_import_chunk(audio_import::audio_import_root(), a.str("id"), a.u64("offset"),
                                                   a.str("data"));
  }, lib::Runs::OnBlockingPool);
  t.set("discard_audio_import", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return audio_import::discard_audio_import(audio_import::audio_import_root(), a.str("id"));
  }, lib::Runs::OnBlockingPool);
  // Bodies answer on the thread that runs them, so the blocking body waits for the compression.
  t.set("compress_audio_import", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    if (!ctx.events) return fail("The event sender is unavailable.");
    return audio_import::compress_audio_import_and_wait(audio_import::audio_import_root(), a.str("id"),
                                                        a.f64("expectedDurationSeconds"), a.opt_f64("partSeconds"),
                                                        a.opt_u64("maxPartBytes"), *ctx.events);
  });
}

// The process's one sound-server connection, made on first use.
std::shared_ptr<audio::AudioLayer> audio_layer() {
  static std::mutex mutex;
  static std::shared_ptr<audio::AudioLayer> layer;
  std::lock_guard lock(mutex);
  if (!layer) layer = std::make_shared<audio::PulseAudioLayer>();
  return layer;
}

meeting::MeetingCaptureManager* capture_manager(const lib::CommandContext& ctx) {
  return ctx.app ? ctx.app->try_state<meeting::MeetingCaptureManager>() : nullptr;
}

// Meeting recording: start, stop, recovery, devices, and the recovery folder's files.
void register_meeting_capture_bodies(lib::BodyTable& t) {
  t.set("start_meeting_capture", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    auto* manager = capture_manager(ctx);
    if (!manager) return fail("Meeting capture state is unavailable.");
    return meeting::start_meeting_capture(*manager, audio_layer(), meeting::default_app_data_folder(),
                                          a.str("userId"), a.opt_str("microphoneId"), a.opt_str("systemAudioId"));
  }, lib::Runs::OnBlockingPool);
  t.set("stop_meeting_capture", [](const lib::CommandContext& ctx, const lib::ArgValues&) -> CommandResult {
    auto* manager = capture_manager(ctx);
    if (!manager) return fail("Meeting capture state is unavailable.");
    return meeting::stop_meeting_capture(*manager);
  });
  t.set("recover_interrupted_meetings", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    auto* manager = capture_manager(ctx);
    if (!manager) return fail("Meeting capture state is unavailable.");
    return meeting::recover_interrupted_meetings(*manager, meeting::default_app_data_folder(), a.str("userId"));
  });
  t.set("list_audio_devices", [](const lib::CommandContext&, const lib::ArgValues&) -> CommandResult {
    return meeting::list_meeting_audio_devices(*audio_layer());
  }, lib::Runs::OnBlockingPool);
  t.set("delete_meeting_audio", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return meeting::delete_meeting_audio(meeting::default_app_data_folder(), a.str("path"));
  });
  t.set("reveal_meeting_audio", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return meeting::reveal_meeting_audio(meeting::default_app_data_folder(), a.str("path"),
                                         [](const std::filesystem::path& p) { return shell::reveal_item(p.string()); });
  }, lib::Runs::OnBlockingPool);
}

// The kept copies of meeting recordings for playback.
void register_playback_store_bodies(lib::BodyTable& t) {
  t.set("retain_meeting_audio", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return meeting::retain_meeting_audio(meeting::recovery_folder(meeting::default_app_data_folder()),
                                         meeting::playback_folder(build::kIdentifier), a.str("path"),
                                         a.str("transcriptionId"));
  }, lib::Runs::OnBlockingPool);
  t.set("prune_playback_audio", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return meeting::prune_playback_audio(meeting::playback_folder(build::kIdentifier), a.strings("keep"));
  });
  t.set("delete_playback_audio", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return meeting::delete_playback_audio(meeting::playback_folder(build::kIdentifier), a.str("path"));
  });
  t.set("playback_audio_exists", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    return meeting::playback_audio_exists(meeting::playback_folder(build::kIdentifier), a.str("path"));
  });
}

// The meeting form of the Opus compression: one part, no progress reports.
Result<std::vector<meeting::MeetingOpusPart>> compress_meeting_opus(const std::filesystem::path& source,
                                                                  const std::filesystem::path& base,
                                                                  const meeting::MeetingOpusOptions& options,
                                                                  const std::atomic<bool>& cancel) {
  audio_compress::CompressionOptions driver_options;
  driver_options.part_seconds = options.part_seconds;
  driver_options.extension_hint = options.extension_hint;
  driver_options.expected_duration_seconds = options.expected_duration_seconds;
  driver_options.max_part_bytes = options.max_part_bytes;
  auto parts = audio_compress::compress_audio_to_opus_parts(source, base, driver_options, cancel, nullptr);
  if (!parts) return std::unexpected(parts.error());
  std::vector<meeting::MeetingOpusPart> out;
  for (const auto& part : *parts) out.push_back({part.path, part.bytes, part.seconds});
  return out;
}

// Preparation of a recording for upload, and the upload itself.
void register_meeting_upload_bodies(lib::BodyTable& t) {
  t.set("prepare_meeting_upload", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    meeting::UploadPreparationSteps steps;
    steps.opus = compress_meeting_opus;
    return meeting::prepare_meeting_upload(meeting::recovery_folder(meeting::default_app_data_folder()), a.str("path"),
                                           steps);
  });
  t.set("upload_meeting_audio", [](const lib::CommandContext&, const lib::ArgValues& a) -> CommandResult {
    auto request = upload::read_meeting_upload_request(a.all());
    if (!request) return fail(request.error());
    return upload::upload_meeting_audio(
        meeting::recovery_folder(meeting::default_app_data_folder()), *request, upload::UploadSettings::defaults(),
        [](const std::filesystem::path& canonical) {
          return audio_import::is_compressed_import_part(audio_import::audio_import_root(), canonical);
        });
  }, lib::Runs::OnBlockingPool);
}

void fill_command_bodies(lib::BodyTable& table) {
  lib::register_shell_bodies(table);  // accessibility answers
  lib::register_platform_bodies(
      table,
      [](const std::optional<std::string>& label) { return meeting::find_input_device_by_label(*audio_layer(), label); },
      // The installed copy's `current` launcher, which stays when an update replaces the version.
      [] { return updater::program_for_entries(build::kIdentifier); });
  register_audio_import_bodies(table);
  register_meeting_capture_bodies(table);
  register_playback_store_bodies(table);
  register_meeting_upload_bodies(table);
  register_tray_bodies(table);     // set_tray_labels, set_tray_hands_free
  register_overlay_bodies(table);  // overlay_set_visible, overlay_pong
  register_insertion_bodies(table);  // copy_text, insertion target, text insertion, shortcut release wait
  register_meeting_detection_bodies(table);  // get_meeting_context
}

}  // namespace

lib::AppParts program_parts() {
  lib::AppParts parts;
  parts.fill_bodies = fill_command_bodies;
  // Setup steps in order: the upload client, the tray, the overlay watchdog, then (test builds) the
  // stand-in capture of the exit tests.
  parts.setup_steps.push_back([](fw::Application&) -> Result<void> {
    upload::init_upload_client();
    return {};
  });
  parts.setup_steps.push_back(setup_tray);
  parts.setup_steps.push_back(setup_overlay_watchdog);
  parts.setup_steps.push_back([](fw::Application& app) -> Result<void> {
    meeting::start_test_capture_from_environment(app.state<meeting::MeetingCaptureManager>());
    return {};
  });
  parts.key_grabs = []() -> Result<std::unique_ptr<platform::KeyGrabs>> {
    const auto session = platform::desktop_session().kind;
    if (session == platform::SessionKind::Wayland &&
        platform::choose_shortcut_road(session, platform::desktop_offers_global_shortcuts()) ==
            platform::ShortcutRoad::GlobalShortcutsPortal) {
      auto portal = platform::open_portal_shortcuts();
      if (!portal) return fail(portal.error());
      logf("Shortcuts: through the desktop's global-shortcuts portal");
      portal_shortcut_holds = portal->get();
      return std::unique_ptr<platform::KeyGrabs>(std::move(*portal));
    }
    auto started = x11::KeyGrabService::start();
    if (!started) return fail(started.error());
    return std::unique_ptr<platform::KeyGrabs>(std::move(*started));
  };
  auto updates = std::make_shared<UpdaterPlugin::Shared>();
  parts.updater_plugin = [updates] { return std::unique_ptr<fw::Plugin>(std::make_unique<UpdaterPlugin>(updates)); };
  parts.manage_states = [](fw::Application& app) { app.manage(std::make_shared<meeting::MeetingCaptureManager>()); };
  // An exit waits while a meeting recording is being secured, then while the main page holds a
  // dictation whose recording is not in its store yet.
  auto dictation_hold = std::make_shared<lib::DictationExitHold>();
  parts.setup_steps.push_back([dictation_hold](fw::Application& app) -> Result<void> {
    lib::follow_page_dictation_word(app, dictation_hold);
    return {};
  });
  parts.hold_exit = [dictation_hold](fw::Application& app, std::optional<int> code) {
    fw::Application* handle = &app;
    auto exit_again = [handle](int exit_code) { handle->request_exit(exit_code); };
    if (meeting::hold_exit_for_capture(app.state<meeting::MeetingCaptureManager>(), code, exit_again)) return true;
    return dictation_hold->hold(
        code, [handle] { handle->emit_to("main", lib::kExitRequestedEvent, Json::object()); }, exit_again);
  };
  // What the user last copied or dictated stays on the clipboard after the program: the clipboard
  // manager, if there is one, takes it over.
  parts.exit_steps.push_back([] {
    Desktop* d = nullptr;
    {
      std::lock_guard lock(desktop_mutex);
      d = opened_desktop;
    }
    if (d) (void)d->services.clipboard->hand_over(kClipboardHandOverLimit);
  });
  // An update being unpacked stops and takes its unfinished folder away; `current` stays.
  parts.exit_steps.push_back([updates] { UpdaterPlugin::stop_installing(*updates, kUpdateStopLimit); });
  return parts;
}

}  // namespace parlune::app
