#pragma once
// Sources of desktop changes that can move, hide or stall a floating window: display and work-area
// changes, scale, panel restarts, session lock, sleep and display power. Each source is a small object
// behind this interface; what a desktop does not signal is polled.
#include <functional>
#include <string>

namespace parlune::overlay {

enum class EnvironmentChange {
  DisplayChanged,   // monitors added, removed or resized
  WorkAreaChanged,  // panels moved or resized
  ScaleChanged,     // the desktop's scale (DPI) changed
  PanelRestarted,   // the panel, tray host or window manager came back
  Resumed,          // the machine woke from sleep
  SessionLocked,
  SessionUnlocked,
  DisplayOff,
  DisplayOn,
};

using EnvironmentListener = std::function<void(EnvironmentChange)>;

class EnvironmentSource {
 public:
  virtual ~EnvironmentSource() = default;
  virtual std::string name() const = 0;
  // Starts reporting to `listener` (from a thread of the source); false when the source does not
  // exist on this desktop.
  virtual bool start(EnvironmentListener listener) = 0;
  // Stops reporting; the listener is not called after this returns.
  virtual void stop() = 0;
};

}  // namespace parlune::overlay
