#pragma once
// Inside of the framework, shared by its source files. Includes GTK and WebKit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/event_hub.h"

namespace parlune::fw {

struct View {
  Application::Impl* impl = nullptr;
  std::string label;
  const config::WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int last_x = INT32_MIN, last_y = INT32_MIN;
  int last_scale = 0;
  bool ignore_cursor = false;
  // A window the user cannot resize; only set_size changes its size.
  bool fixed_size = false;
  // What the window manager had made of a window withdrawn from the screen (maximized, on every
  // workspace...), given back when it is shown again.
  GdkWindowState withdrawn_state = static_cast<GdkWindowState>(0);
};

// Applies the view's click-through setting: an empty input shape, or the whole window.
void apply_input_shape(View* view);

// The window as the user sees it: hidden, shown again, and whether it is shown (a minimized window
// counts as shown). A window whose page runs unseen (WindowConfig::page_runs_unseen) is hidden by
// withdrawing its X window from the screen while GTK keeps its widgets mapped (views.cpp).
void hide_window(View* view);
void show_window(View* view);
bool window_shown(const View* view);

struct Application::Impl {
  Application* self = nullptr;
  GtkApplication* gapp = nullptr;
  config::ApplicationContext ctx;
  bool built = false;
  SecondInstance on_second;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::function<void(Application&, WindowEvent&)> window_handler;
  std::function<Result<void>(Application&)> setup_hook;
  InvokeHandler invoke;
  std::function<void(Application&, RunEvent&)> run_handler;
  WebKitWebContext* web = nullptr;
  std::vector<std::unique_ptr<View>> views;
  EventHub hub;
  std::mutex native_mutex;
  std::map<std::string, std::vector<std::function<void(const Json&)>>> native;
  std::optional<DialogLabels> dialog_labels;  // none: GTK's own words
  bool ready = false;
  bool automation = false;
  bool allow_foreign_navigation = false;  // test builds only
  // Test builds only: one stderr line per app:// request and per command, naming the window.
  bool trace = false;
  static void fix_window_size(View* v, int width, int height);
  void trace_line(std::string_view what, View* v, std::string_view detail) const;
  bool restart = false;
  // What a restart starts instead of this executable (set after an update was installed).
  std::mutex relaunch_mutex;
  std::string relaunch_program;
  std::function<void()> relaunch_failed;
  bool quitting = false;
  int exit_code = 0;
  std::filesystem::path data_dir;
  std::filesystem::path playback_dir;
  std::string origin;  // "app://localhost" or the development server

  View* find(std::string_view label) const;
  View* find(WebKitWebView* view) const;
  bool is_own_content(const char* uri) const;
  // A file the page made itself: a blob of our own origin.
  bool is_own_download(const char* uri) const;
  std::string page_url() const;

  void create_web_context();
  // Saves the downloads the pages start into the user's download folder (downloads.cpp).
  void handle_downloads();
  // Closes every window and ends the web view's helper processes, waiting for them at most `bound`.
  void end_web_processes(std::chrono::milliseconds bound);
  void create_window(const config::WindowConfig& config);
  // Shows the page's alert, confirm and prompt as the program's own dialog (script_dialogs.cpp).
  void handle_script_dialogs(View* view);
  void register_schemes();

  // Delivery to a page, main thread: JSON text as the argument of __PARLUNE_RECEIVE__.
  void deliver(View* view, const Json& message);
  void reply(const std::string& label, uint64_t id, const CommandResult& result);
  void send_channel(const std::string& label, uint64_t channel, const Json& message);  // any thread
  void on_message(View* view, const std::string& text);
  void route_plugin(View* view, const std::string& key, PluginCall& call);
  void emit(const std::optional<std::string>& to, const std::string& event, const Json& payload);
  void handle_exit_request(std::optional<int> code);
  void became_ready();

  CommandResult event_command(const std::string& window, const std::string& command, const Json& args);
  CommandResult app_command(const std::string& command);
};

}  // namespace parlune::fw
