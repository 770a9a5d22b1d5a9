// Plug-in point of the features. Each feature adds its command bodies with one call in
// `fill_command_bodies` (a function of its own that fills the BodyTable), and its start-up work with
// one entry in the setup steps. Commands without a body answer "This feature is not available in
// this build yet.".
#include "app/command_bodies.h"

#include "app/feature_setup.h"
#include "lib/platform_answers.h"

namespace parlune::app {
namespace {

void fill_command_bodies(lib::BodyTable& table) {
  lib::register_shell_bodies(table);     // copy_text, accessibility answers
  lib::register_platform_bodies(table);  // capability answers; pass the input-device lookup when it exists
  register_tray_bodies(table);           // set_tray_labels, set_tray_hands_free
  register_overlay_bodies(table);        // overlay_set_visible, overlay_pong
  // Text insertion, insertion target, shortcut release wait, audio import and compression, meeting
  // capture and upload, playback store, meeting detection: one line each here.
}

}  // namespace

lib::AppParts program_parts() {
  lib::AppParts parts;
  parts.fill_bodies = fill_command_bodies;
  // Setup steps in order: the tray, then the overlay watchdog.
  parts.setup_steps.push_back(setup_tray);
  parts.setup_steps.push_back(setup_overlay_watchdog);
  return parts;
}

}  // namespace parlune::app
