// The Parlune side of bench/insertion: the insertion routine in a long-lived process, driven one
// command per line on stdin, so that the bench times inject_text itself. Answers "ok [VALUE]" or
// "error TEXT" per command. Runs on a desktop (DISPLAY); with --wayland on a Wayland session, where
// it inserts into the focused native Wayland window through the compositor (WAYLAND_DISPLAY) as the
// program does, and the clipboard commands work on the seat's clipboard (wl-copy); --unlisted then
// leaves the compositor's list of windows alone, as on a compositor that offers none.
//
//   remember            remembers the active window as the insertion target
//   clipboard none      waits for the previous insertion's clipboard restore; then nobody owns the clipboard
//   clipboard opaque    the same; then another program owns it with a format that cannot be put back
//                       (the insertion types the text instead of pasting it)
//   insert JSON         inject_text of the JSON string into the remembered window
//   peak                this process's peak resident memory in KiB
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "desktop_support.h"
#include "insertion/insertion_target.h"
#include "insertion/text_insertion.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

using namespace desktop_test;
using namespace parlune;

namespace {

std::string peak_kib() {
  std::string status = read_file("/proc/self/status");
  auto at = status.find("VmHWM:");
  if (at == std::string::npos) return "0";
  return std::to_string(std::stoll(status.substr(at + 6)));
}

// wl-copy serving `data` as `type` in the foreground, once the seat's clipboard offers it.
Child own_clipboard_with_wl_copy(const std::string& data, const std::string& type) {
  Child owner({"sh", "-c", "printf %s \"$0\" | exec wl-copy --foreground --type \"$1\"", data, type}, quiet());
  wait_until([&] { return shell_output("wl-paste --list-types").find(type) != std::string::npos; });
  return owner;
}

}  // namespace

int main(int argc, char** argv) {
  bool wayland = argc >= 2 && std::string(argv[1]) == "--wayland";
  bool unlisted = wayland && argc == 3 && std::string(argv[2]) == "--unlisted";
  auto x11_windows = platform::open_x11_window_system();
  auto keys = platform::open_x11_key_state();
  auto clipboard = platform::open_x11_clipboard();
  if (!x11_windows || !keys || !clipboard) {
    std::fprintf(stderr, "insertion_bench: no X display\n");
    return 1;
  }
  auto keyboard = platform::x11_keyboard_factory();
  platform::WindowSystem* windows = x11_windows->get();
  platform::KeyboardFactory* keys_out = keyboard.get();
  platform::Clipboard* board = clipboard->get();
  std::unique_ptr<platform::WindowSystem> session_windows;
  std::unique_ptr<platform::WaylandDesktop> compositor;
  if (wayland) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    std::vector<std::string> unbound;
    if (unlisted) unbound.emplace_back("zwlr_foreign_toplevel_manager_v1");
    auto opened = platform::open_wayland_desktop(display ? display : "wayland-0", unbound);
    if (!opened) {
      std::fprintf(stderr, "insertion_bench: %s\n", opened.error().c_str());
      return 1;
    }
    compositor = std::move(*opened);
    session_windows = platform::wayland_session_windows(**x11_windows, compositor.get());
    windows = session_windows.get();
    keys_out = &compositor->keyboard();
    board = &compositor->clipboard();
  }
  InsertionGate gate;
  InsertionServices services{*windows, **keys, *keys_out, *board, system_wait_clock(), gate};
  InsertionTarget remembered;
  TempFolder scratch;
  std::optional<Child> opaque_owner;

  auto answer = [](const std::string& line) { std::cout << line << std::endl; };
  for (std::string line; std::getline(std::cin, line);) {
    std::string verb = line.substr(0, line.find(' '));
    std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    if (verb == "remember") {
      auto done = remember_insertion_target(remembered, *windows);
      answer(done ? "ok" : "error " + done.error());
    } else if (verb == "clipboard" && (rest == "none" || rest == "opaque")) {
      // the restore of the previous paste holds the gate; every run starts from a free gate
      if (!gate.acquire(8000ms)) {
        answer("error the previous insertion still holds the gate");
        continue;
      }
      opaque_owner.reset();
      if (wayland) {
        if (rest == "none") (void)parlune::test::run_program({"wl-copy", "--clear"});
        else opaque_owner = own_clipboard_with_wl_copy("opaque", "application/x-parlune-bench");
      } else if (rest == "none") {
        clear_clipboard(scratch);
      } else {
        opaque_owner = own_clipboard_with_xclip(scratch, "opaque", "application/x-parlune-bench");
      }
      answer("ok");
    } else if (verb == "insert") {
      Json text = Json::parse(rest, nullptr, false);
      if (!text.is_string()) {
        answer("error insert takes one JSON string");
        continue;
      }
      auto done = inject_text(text.get<std::string>(), remembered, services);
      answer(done ? "ok" : "error " + (done.error().empty() ? std::string("failed") : done.error()));
    } else if (verb == "peak") {
      answer("ok " + peak_kib());
    } else {
      answer("error unknown command: " + verb);
    }
  }
  opaque_owner.reset();
  gate.acquire(8000ms);
  return 0;
}
