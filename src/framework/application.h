#pragma once
// The desktop application: GTK windows with one web view each, the app:// and asset:// schemes, the
// command bridge, events, managed state and the plugins. Feature code sees only this header (no GTK).
//
// Threads: everything here runs on the main thread (the GLib main loop), except where a method says
// "any thread". Work from other threads reaches the main thread through parlune::run_on_main.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/events.h"
#include "common/json.h"
#include "common/result.h"
#include "config/context.h"
#include "framework/call.h"
#include "framework/state_registry.h"

namespace parlune::fw {

class Application;

// A call of an own command (no "plugin:" prefix) from a page.
struct Invoke {
  std::string window;  // the calling window's label
  std::string cmd;
  Json args;
  Responder respond;
};
using InvokeHandler = std::function<bool(Application&, Invoke&)>;  // false: not handled

// A "plugin:<group>|<command>" call that passed the permission table.
struct PluginCall {
  std::string window;
  std::string command;  // the part after "|"
  Json args;
  Responder respond;
  ChannelSender channel(const Json& value) const;  // a {"__channel__": n} argument, or an empty sender
  ChannelSender::Send send;                        // set by the framework
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;  // the group of its keys: "opener", "deep-link", ...
  virtual void init(Application&) {}
  // Answers `call` (now or later) and returns true, or returns false for a command it lacks; the
  // framework then answers "<key> is not available in this build.".
  virtual bool handle(Application& app, PluginCall& call) = 0;
};

enum class WindowEventKind { CloseRequested, Moved, ScaleChanged, Focused, Unfocused };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> code;  // the exit request's code, if it carried one
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

struct Position {
  int x = 0, y = 0;
};
struct PhysicalSize {
  int width = 0, height = 0;
};

// The buttons of the pages' own dialogs (alert, confirm, prompt).
struct DialogLabels {
  std::string ok;
  std::string cancel;
  bool mnemonics = false;  // "_" marks an access key (GTK's own words); otherwise shown as written
  // GTK's own words in the desktop's language, until a page gives its own.
  static DialogLabels desktop_default();
};

class Application : public EventSink {
 public:
  Application(int argc, char** argv);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // ---- building (before run) ----
  // Single instance over the session bus; `on_second` gets a later launch's arguments (argv[0]
  // first) and working directory, on the main thread of the running instance.
  using SecondInstance = std::function<void(Application&, const std::vector<std::string>&, const std::string&)>;
  void single_instance(SecondInstance on_second);
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void on_window_event(std::function<void(Application&, WindowEvent&)> handler);
  void setup(std::function<Result<void>(Application&)> hook);
  void invoke_handler(InvokeHandler handler);

  // Managed state: registered once per type before the loop; a second registration or a lookup of
  // an unregistered type ends the program.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    states_.add(std::move(value));
  }
  template <typename T>
  T& state() const {
    return states_.get<T>();
  }
  template <typename T>
  T* try_state() const {
    return states_.find<T>();
  }

  // Creates the application from the context: registers on the session bus (a later launch of the
  // program hands its command line over here and ends with exit code 0 inside this call), then
  // creates the windows. Fails with the framework's error text.
  Result<void> build(config::ApplicationContext context);
  // Runs the event loop; ends the process with the exit code when the loop ends.
  [[noreturn]] void run(std::function<void(Application&, RunEvent&)> on_run_event);

  // ---- running ----
  const config::ApplicationContext& context() const;
  // The program's command line (argv[0] first).
  const std::vector<std::string>& arguments() const { return arguments_; }
  Plugin* plugin(std::string_view name) const;

  // Asks the application to exit; passes the run-event handler, which may hold it back. Any thread.
  void request_exit(std::optional<int> code);
  // Exit through the normal path, then start the program again with the same arguments but the
  // deep links (they were handled by this run). Asked twice, it still starts once. Any thread.
  void request_restart();
  // A restart starts `program` (the launcher of a newly installed version) instead of this
  // executable; when it cannot be started, `on_failure` runs and this executable starts. Any thread.
  void set_relaunch(std::string program, std::function<void()> on_failure);

  // EventSink: to every window (and native listeners), or to one window. Any thread.
  void emit_all(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
  // Native listener for events that pages emit to every window.
  void listen_native(std::string event, std::function<void(const Json&)> handler);
  // The buttons of the dialogs the pages open from now on, in the pages' language.
  void set_dialog_labels(DialogLabels labels);

  // Windows, by label. Errors carry the framework's text.
  bool window_exists(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  Result<void> show(std::string_view label);
  Result<void> hide(std::string_view label);
  Result<void> unminimize(std::string_view label);
  Result<void> set_focus(std::string_view label);
  Result<bool> is_visible(std::string_view label) const;
  Result<bool> is_minimized(std::string_view label) const;
  Result<void> reload(std::string_view label);
  // The X11 window id of a window (0 when it has none yet).
  Result<uint64_t> native_handle(std::string_view label) const;

  // Window operations of the page ("plugin:window|<command>"), exposed for native callers too.
  CommandResult window_command(const std::string& command, const Json& args);

  struct Impl;

 private:
  std::vector<std::string> arguments_;
  StateRegistry states_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlune::fw
