#pragma once
// The overlay's window operations on X11 with an EWMH window manager (and a plain fallback without
// one). The object keeps its own connection to the X server, so it can be used beside the toolkit's.
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/overlay_window.h"

namespace parlune::x11 {

// `window` is the overlay's client window id (the toolkit's native handle). `display_name` empty
// means $DISPLAY.
Result<std::shared_ptr<overlay::OverlayWindow>> open_overlay_window(uint64_t window, const std::string& display_name = "");

}  // namespace parlune::x11
