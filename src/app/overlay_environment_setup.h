#pragma once
// The overlay's watch over the real desktop: X11 changes, the login manager and screen locker, and a
// polled resume detector where no login manager runs.
#include <memory>

#include "overlay_watchdog/environment_sources.h"

namespace parlune::app {

// Starts every source this desktop has; changes reach the watchdog and the overlay's page through
// `host`'s main thread. Keep the result alive for as long as the watch should run.
std::unique_ptr<overlay::EnvironmentWatch> start_overlay_environment(std::shared_ptr<overlay::OverlayWatchdog> watchdog,
                                                                     std::shared_ptr<overlay::OverlayHost> host);

}  // namespace parlune::app
