#pragma once
// The overlay's watch over this desktop: X11 changes, the login manager and screen locker, and a
// polled resume detector where no login manager runs.
#include <memory>

#include "overlay_watchdog/environment_sources.h"

namespace parlune::overlay {

// Starts every source this desktop has; changes reach the watchdog and the overlay's page through
// `host`'s main thread. Keep the result alive for as long as the watch should run.
std::unique_ptr<EnvironmentWatch> start_overlay_environment(std::shared_ptr<OverlayWatchdog> watchdog,
                                                            std::shared_ptr<OverlayHost> host);

}  // namespace parlune::overlay
