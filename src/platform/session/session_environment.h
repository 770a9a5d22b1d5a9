#pragma once
// Desktop changes announced over D-Bus: sleep and session lock from the login manager (system bus),
// the screen locker's state and a restarted tray host (session bus).
#include <memory>

#include "platform/environment_source.h"

namespace parlune::session {

std::unique_ptr<overlay::EnvironmentSource> make_session_environment_source();

// True when the login manager is on the system bus (then it reports resumes, and no polling is needed).
bool login_manager_present();

}  // namespace parlune::session
