#pragma once
// Start-up of the program: the single instance, the managed states, the plugins, the handlers, the
// application context built on its own thread, then the event loop.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "config/assets.h"
#include "lib/dispatcher.h"
#include "platform/key_grab.h"

namespace parlune::fw {
class Application;
class Plugin;
}

namespace parlune::lib {

// What the features below this folder contribute (composed in src/app).
struct AppParts {
  // The embedded front end linked into this executable.
  const config::AssetTable& (*assets)() = nullptr;
  // Fills the command bodies (see dispatcher.h).
  std::function<void(BodyTable&)> fill_bodies;
  // The setup routine's steps, in order (tray, overlay watchdog); the first error ends start-up.
  std::vector<std::function<Result<void>(fw::Application&)>> setup_steps;
  // Starts the key grabs of the global-shortcut plugin on its first call.
  platform::KeyGrabsFactory key_grabs;
  // Registers the features' managed states (the meeting capture manager), between the insertion
  // target and the tray items.
  std::function<void(fw::Application&)> manage_states;
  // Asked on every exit request with its exit code; true holds this exit back (a meeting recording
  // is being secured). The hook asks for the exit again once it may proceed.
  std::function<bool(fw::Application&, std::optional<int> code)> hold_exit;
  // The updater plugin (absent: the slot answers that the feature is not available).
  std::function<std::unique_ptr<fw::Plugin>()> updater_plugin;
  // Run in order once the event loop has ended, just before the process exits (each bounded).
  std::vector<std::function<void()>> exit_steps;
};

// Never returns: the process ends with the event loop's exit code, 101 when start-up fails, or 0 in
// a later launch that handed its command line to the running instance.
[[noreturn]] void run(int argc, char** argv, const AppParts& parts);

}  // namespace parlune::lib
