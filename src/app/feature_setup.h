#pragma once
// Start-up steps and command bodies of the tray and of the overlay's watchdog.
#include "common/result.h"
#include "framework/application.h"
#include "lib/dispatcher.h"

namespace parlune::app {

Result<void> setup_tray(fw::Application& app);
void register_tray_bodies(lib::BodyTable& table);

Result<void> setup_overlay_watchdog(fw::Application& app);
void register_overlay_bodies(lib::BodyTable& table);

}  // namespace parlune::app
