/*
 * Assembles the environment watch from its sources, starts it and logs which of them are running,
 * then hands ownership to the caller.
 */
#include "app/overlay_environment_setup.h"

#include "common/log.h"
#include "platform/session/session_environment.h"
#include "platform/x11/overlay_environment.h"

namespace parlune::app {

std::unique_ptr<overlay::EnvironmentWatch> start_overlay_environment(std::shared_ptr<overlay::OverlayWatchdog> watchdog,
                                                                     std::shared_ptr<overlay::OverlayHost> host) {
  auto watch = std::make_unique<overlay::EnvironmentWatch>(std::move(watchdog), std::move(host));
  watch->add(x11::make_x11_environment_source());
  watch->add(session::make_session_environment_source());
  // The clock-based source is only a substitute, added when no login manager is present.
  if (!session::login_manager_present()) watch->add(overlay::make_clock_resume_source());
  auto started = watch->start();
  std::string names;
  // Only sources that did start are listed: "a" and "b" give "a, b", and none gives "nothing".
  for (const auto& n : started) names += (names.empty() ? "" : ", ") + n;
  logf("overlay keeper watches: {}", names.empty() ? "nothing" : names);
  return watch;
}

}  // namespace parlune::app
