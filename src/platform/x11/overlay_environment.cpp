#include "platform/x11/overlay_environment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "common/thread_name.h"

namespace parlune::x11 {
namespace {

using overlay::EnvironmentChange;

std::string root_string(Display* d, Window root, Atom property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, root, property, 0, 1 << 20, False, AnyPropertyType, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

Window root_window(Display* d, Window root, Atom property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = None;
  if (XGetWindowProperty(d, root, property, 0, 1, False, XA_WINDOW, &actual, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1)
    out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return out;
}

// The value of the Xft.dpi resource, empty when it is not set.
std::string xft_dpi(const std::string& resources) {
  size_t pos = 0;
  while (pos < resources.size()) {
    size_t end = resources.find('\n', pos);
    if (end == std::string::npos) end = resources.size();
    std::string_view line(resources.data() + pos, end - pos);
    constexpr std::string_view key = "Xft.dpi:";
    if (line.substr(0, key.size()) == key) {
      auto value = line.substr(key.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
      return std::string(value);
    }
    pos = end + 1;
  }
  return {};
}

class X11EnvironmentSource final : public overlay::EnvironmentSource {
 public:
  X11EnvironmentSource(std::string display_name, std::chrono::milliseconds power_poll)
      : display_name_(std::move(display_name)), power_poll_(power_poll) {}
  ~X11EnvironmentSource() override { stop(); }

  std::string name() const override { return "x11"; }

  bool start(overlay::EnvironmentListener listener) override {
    stop();
    Display* d = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!d) return false;
    if (pipe(stop_pipe_) != 0) {
      XCloseDisplay(d);
      return false;
    }
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, PropertyChangeMask);
    int rr_event = 0, rr_error = 0;
    bool randr = XRRQueryExtension(d, &rr_event, &rr_error);
    if (randr) XRRSelectInput(d, root, RRScreenChangeNotifyMask);
    XFlush(d);
    thread_ = std::thread([this, d, root, randr, rr_event, listener = std::move(listener)] {
      set_thread_name("overlay-x11-env");
      run(d, root, randr, rr_event, listener);
      XCloseDisplay(d);
    });
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    char byte = 1;
    (void)!write(stop_pipe_[1], &byte, 1);
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }

 private:
  void run(Display* d, Window root, bool randr, int rr_event, const overlay::EnvironmentListener& listener) {
    Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
    Atom resources = XInternAtom(d, "RESOURCE_MANAGER", False);
    Atom wm_check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    std::string dpi = xft_dpi(root_string(d, root, resources));
    Window wm = root_window(d, root, wm_check);
    int dpms_event = 0, dpms_error = 0;
    bool dpms = DPMSQueryExtension(d, &dpms_event, &dpms_error) && DPMSCapable(d);
    auto power_off = [&]() -> std::optional<bool> {
      if (!dpms) return std::nullopt;
      CARD16 level = 0;
      BOOL enabled = False;
      if (!DPMSInfo(d, &level, &enabled)) return std::nullopt;
      return enabled && level != DPMSModeOn;
    };
    std::optional<bool> off = power_off();

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
      std::set<EnvironmentChange> changes;
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (randr && e.type == rr_event + RRScreenChangeNotify) {
          XRRUpdateConfiguration(&e);
          changes.insert(EnvironmentChange::DisplayChanged);
        } else if (e.type == PropertyNotify && e.xproperty.window == root) {
          if (e.xproperty.atom == workarea) {
            changes.insert(EnvironmentChange::WorkAreaChanged);
          } else if (e.xproperty.atom == resources) {
            std::string now = xft_dpi(root_string(d, root, resources));
            if (now != dpi) {
              dpi = now;
              changes.insert(EnvironmentChange::ScaleChanged);
            }
          } else if (e.xproperty.atom == wm_check) {
            Window now = root_window(d, root, wm_check);
            if (now != None && now != wm) changes.insert(EnvironmentChange::PanelRestarted);
            wm = now;
          }
        }
      }
      auto now_off = power_off();
      if (now_off && off && *now_off != *off)
        changes.insert(*now_off ? EnvironmentChange::DisplayOff : EnvironmentChange::DisplayOn);
      if (now_off) off = now_off;
      for (auto change : changes) listener(change);

      int ready = poll(fds, 2, static_cast<int>(power_poll_.count()));
      if (ready > 0 && (fds[1].revents & POLLIN)) return;
      if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) return;
    }
  }

  std::string display_name_;
  std::chrono::milliseconds power_poll_;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<overlay::EnvironmentSource> make_x11_environment_source(std::string display_name,
                                                                       std::chrono::milliseconds power_poll) {
  return std::make_unique<X11EnvironmentSource>(std::move(display_name), power_poll);
}

}  // namespace parlune::x11
