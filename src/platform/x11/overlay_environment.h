#pragma once
// Desktop changes seen on the X server: monitors (RandR), the work area, the desktop scale (Xft.dpi),
// a restarted window manager, and display power (DPMS, polled).
#include <chrono>
#include <memory>
#include <string>

#include "platform/environment_source.h"

namespace parlune::x11 {

std::unique_ptr<overlay::EnvironmentSource> make_x11_environment_source(
    std::string display_name = "", std::chrono::milliseconds power_poll = std::chrono::seconds(2));

}  // namespace parlune::x11
