#include "lib/platform_answers.h"
#include "platform/portal/portal_shortcuts.h"
#include "platform/session/session_kind.h"


namespace parlune::lib {

Json runtime_capabilities(const std::string& shortcut_program) {
  Json j = Json::object();
  j["platform"] = "linux";
  j["globalShortcut"] = true;
  j["textInjection"] = true;
  j["microphone"] = true;
  j["systemAudio"] = true;
  const platform::DesktopSession& session = platform::desktop_session();
  if (session.kind != platform::SessionKind::Wayland) return j;
  const bool portal = platform::desktop_offers_global_shortcuts();
  // On a Wayland session without the global-shortcuts portal the shortcuts are X11 key grabs on
  // XWayland: they fire only while an X11 window is in front, and the shortcut settings say so.
  if (platform::choose_shortcut_road(session.kind, portal) == platform::ShortcutRoad::X11Grab)
    j["shortcutsOverX11Only"] = true;
  // Where the desktop's own key bindings are the road over every window, the settings show what
  // to add to them.
  if (platform::desktop_key_bindings_needed(session, portal))
    j["desktopKeyBindings"] = Json{{"desktop", session.current_desktop}, {"program", shortcut_program}};
  return j;
}

Json input_routes() {
  Json j = Json::object();
  j["defaultInput"] = nullptr;
  j["defaultIsContinuity"] = false;
  j["continuity"] = Json::array();
  j["fallback"] = nullptr;
  return j;
}

void register_platform_bodies(BodyTable& t, InputRateLookup lookup, ShortcutProgram program) {
  t.set("get_runtime_capabilities", [program](const CommandContext&, const ArgValues&) -> CommandResult {
    return program ? runtime_capabilities(program()) : runtime_capabilities();
  });
  t.set("input_routes", [](const CommandContext&, const ArgValues&) -> CommandResult { return input_routes(); });
  t.set("input_sample_rate", [lookup](const CommandContext&, const ArgValues& a) -> CommandResult {
    if (!lookup) return nullptr;
    try {
      auto rate = lookup(a.opt_str("label"));
      if (rate) return *rate;
    } catch (...) {
    }
    return nullptr;
  }, Runs::OnBlockingPool);  // asks the sound server
  t.set("web_auth", [](const CommandContext&, const ArgValues&) -> CommandResult {
    return fail("The in-app sign-in sheet is available on Mac only.");
  });
  t.set("register_fn_shortcut",
        [](const CommandContext&, const ArgValues&) -> CommandResult { return fail("Fn is available on Mac only."); });
  t.set("unregister_fn_shortcut", [](const CommandContext&, const ArgValues&) -> CommandResult { return nullptr; });
  t.set("begin_mic_start", [](const CommandContext&, const ArgValues&) -> CommandResult { return false; });
  t.set("end_mic_start", [](const CommandContext&, const ArgValues&) -> CommandResult { return nullptr; });
}

void register_shell_bodies(BodyTable& t) {
  t.set("mac_accessibility_status", [](const CommandContext&, const ArgValues&) -> CommandResult { return true; });
  t.set("request_mac_accessibility", [](const CommandContext&, const ArgValues&) -> CommandResult { return true; });
  t.set("open_mac_accessibility_settings",
        [](const CommandContext&, const ArgValues&) -> CommandResult { return nullptr; });
}

}  // namespace parlune::lib
