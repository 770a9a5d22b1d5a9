// Plug-in point of the features. Each feature adds its command bodies with one call in
// `fill_command_bodies` (a function of its own that fills the BodyTable), and its start-up work with
// one entry in the setup steps. Commands without a body answer "This feature is not available in
// this build yet.".
#include "app/command_bodies.h"

#include "lib/platform_answers.h"

namespace parlune::app {
namespace {

void fill_command_bodies(lib::BodyTable& table) {
  lib::register_shell_bodies(table);     // copy_text, accessibility answers
  lib::register_platform_bodies(table);  // capability answers; pass the input-device lookup when it exists
  // Text insertion, insertion target, shortcut release wait, tray, overlay watchdog, audio import and
  // compression, meeting capture and upload, playback store, meeting detection: one line each here.
}

}  // namespace

lib::AppParts program_parts() {
  lib::AppParts parts;
  parts.fill_bodies = fill_command_bodies;
  // Setup steps in order: the tray, then the overlay watchdog.
  return parts;
}

}  // namespace parlune::app
