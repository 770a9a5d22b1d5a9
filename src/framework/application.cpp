#include "framework/application.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <cstdio>
#include <cstring>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/relaunch.h"
#include "common/runtime.h"
#include "platform/session/session_kind.h"
#include "framework/impl.h"

namespace parlune::fw {

ChannelSender PluginCall::channel(const Json& value) const {
  uint64_t id = channel_id(value);
  if (id == 0) return {};
  return ChannelSender(window, id, send);
}

View* Application::Impl::find(std::string_view label) const {
  for (const auto& v : views) {
    if (v->label == label) return v.get();
  }
  return nullptr;
}

View* Application::Impl::find(WebKitWebView* view) const {
  for (const auto& v : views) {
    if (v->view == view) return v.get();
  }
  return nullptr;
}

Application::Application(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < argc; ++i) arguments_.emplace_back(argv[i]);
  impl_->self = this;
  if constexpr (build::kTestHooks) {
    for (const auto& a : arguments_) {
      if (a == "--automation") impl_->automation = true;
      if (a == "--test-allow-foreign-navigation") impl_->allow_foreign_navigation = true;
      if (a == "--test-trace") impl_->trace = true;
    }
  }
}

Application::~Application() = default;

void Application::single_instance(SecondInstance on_second) { impl_->on_second = std::move(on_second); }
void Application::add_plugin(std::unique_ptr<Plugin> plugin) { impl_->plugins.push_back(std::move(plugin)); }
void Application::on_window_event(std::function<void(Application&, WindowEvent&)> handler) {
  impl_->window_handler = std::move(handler);
}
void Application::setup(std::function<Result<void>(Application&)> hook) { impl_->setup_hook = std::move(hook); }
void Application::invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }
const config::ApplicationContext& Application::context() const { return impl_->ctx; }

Plugin* Application::plugin(std::string_view name) const {
  for (const auto& p : impl_->plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

namespace {

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    impl->became_ready();
    return 0;
  }
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(cmdline);
  if (impl->on_second) impl->on_second(*impl->self, args, cwd ? cwd : "");
  return 0;
}

void on_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  impl->create_web_context();
  for (const auto& w : impl->ctx.windows) {
    if (w.create_at_start) impl->create_window(w);
  }
}

gboolean on_signal(gpointer data) {
  static_cast<Application::Impl*>(data)->handle_exit_request(std::nullopt);
  return G_SOURCE_CONTINUE;
}

// The session kind is logged once. On a Wayland session the program's windows stay on X11 through
// XWayland: the overlay's stacking and no-focus rules, the tray's fallback, the watchdog and the key
// grabs are X11's. A GDK_BACKEND the user set is overridden while the toolkit opens its display
// only, so that the programs opened from here still get the user's value.
bool init_toolkit_on_x11() {
  const platform::DesktopSession& session = platform::desktop_session();
  log_line(platform::describe_desktop_session(session));
  if (session.kind != platform::SessionKind::Wayland) return gtk_init_check(nullptr, nullptr);
  gdk_set_allowed_backends("x11");
  const char* chosen = std::getenv("GDK_BACKEND");
  std::optional<std::string> users = chosen ? std::optional<std::string>(chosen) : std::nullopt;
  if (users) setenv("GDK_BACKEND", "x11", 1);
  bool opened = gtk_init_check(nullptr, nullptr);
  if (users) setenv("GDK_BACKEND", users->c_str(), 1);
  return opened;
}

}  // namespace

Result<void> Application::build(config::ApplicationContext context) {
  Impl& d = *impl_;
  d.ctx = std::move(context);
  d.origin = d.ctx.dev_server_url.empty() ? "app://localhost" : d.ctx.dev_server_url;
  auto data = paths::app_data_folder(d.ctx.identity.identifier);
  if (!data) return fail(data.error());
  d.data_dir = *data;
  d.playback_dir = *data / "playback";

  // Main-thread executor for run_on_main: the default GLib main context.
  set_main_executor([](Task task) {
    auto* boxed = new Task(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          run_guarded(*static_cast<Task*>(p), "main-loop task");
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<Task*>(p); });
  });

  if (!init_toolkit_on_x11()) return fail("cannot open the display");
  d.gapp = gtk_application_new(d.ctx.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(d.gapp, "command-line", G_CALLBACK(on_command_line), &d);
  g_signal_connect(d.gapp, "startup", G_CALLBACK(on_startup), &d);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(d.gapp), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(d.gapp))) {
    // A later launch: hand the command line to the running instance and end.
    std::vector<char*> argv;
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(d.gapp), static_cast<int>(arguments_.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
  }
  for (const auto& p : d.plugins) p->init(*this);
  d.built = true;
  return {};
}

void Application::Impl::became_ready() {
  if (ready) return;
  ready = true;
  if (setup_hook) {
    auto done = setup_hook(*self);
    if (!done) {
      logf("error while running the setup hook: {}", done.error());
      std::fflush(nullptr);
      _exit(101);
    }
  }
  if (run_handler) {
    RunEvent ev{RunEvent::Kind::Ready, std::nullopt};
    run_handler(*self, ev);
  }
}

void Application::run(std::function<void(Application&, RunEvent&)> on_run_event) {
  Impl& d = *impl_;
  d.run_handler = std::move(on_run_event);
  g_unix_signal_add(SIGTERM, on_signal, &d);
  g_unix_signal_add(SIGINT, on_signal, &d);
  g_application_hold(G_APPLICATION(d.gapp));
  std::vector<char*> argv;
  for (auto& a : arguments_) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(d.gapp), static_cast<int>(arguments_.size()), argv.data());

  if (d.run_handler) {
    RunEvent ev{RunEvent::Kind::Exit, d.exit_code};
    d.run_handler(*this, ev);
  }
  // Every storage write of the pages is on disk once the process is gone.
  d.end_web_processes(std::chrono::seconds(15));
  std::fflush(nullptr);
  if (d.restart) {
    std::string program = "/proc/self/exe";
    std::function<void()> failed;
    {
      std::lock_guard lock(d.relaunch_mutex);
      if (!d.relaunch_program.empty()) program = d.relaunch_program;
      failed = d.relaunch_failed;
    }
    exec_relaunch(program, relaunch_arguments(arguments_, d.ctx.plugins.deep_link_schemes, program), failed,
                  "/proc/self/exe");
    logf("could not restart the program: {}", std::strerror(errno));
  }
  _exit(d.exit_code);
}

void Application::Impl::handle_exit_request(std::optional<int> code) {
  if (quitting) return;
  RunEvent ev{RunEvent::Kind::ExitRequested, code};
  if (run_handler) run_handler(*self, ev);
  if (ev.exit_prevented) return;
  quitting = true;
  exit_code = code.value_or(0);
  g_application_quit(G_APPLICATION(gapp));
}

void Application::request_exit(std::optional<int> code) {
  Impl* d = impl_.get();
  run_on_main([d, code] { d->handle_exit_request(code); });
}

void Application::request_restart() {
  Impl* d = impl_.get();
  run_on_main([d] {
    // Kept while an exit is held back: the program starts again once the capture is secured.
    d->restart = true;
    d->handle_exit_request(0);
  });
}

void Application::set_relaunch(std::string program, std::function<void()> on_failure) {
  std::lock_guard lock(impl_->relaunch_mutex);
  impl_->relaunch_program = std::move(program);
  impl_->relaunch_failed = std::move(on_failure);
}

void Application::emit_all(std::string_view event, const Json& payload) {
  Impl* d = impl_.get();
  run_on_main([d, e = std::string(event), payload] { d->emit(std::nullopt, e, payload); });
}

void Application::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  Impl* d = impl_.get();
  run_on_main([d, l = std::string(label), e = std::string(event), payload] { d->emit(l, e, payload); });
}

void Application::listen_native(std::string event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(impl_->native_mutex);
  impl_->native[std::move(event)].push_back(std::move(handler));
}

void Application::Impl::emit(const std::optional<std::string>& to, const std::string& event, const Json& payload) {
  for (const auto& l : hub.recipients(event, to)) {
    send_channel(l.window, l.channel, Json{{"event", event}, {"id", l.id}, {"payload", payload}});
  }
  if (!to) {
    std::vector<std::function<void(const Json&)>> handlers;
    {
      std::lock_guard lock(native_mutex);
      if (auto it = native.find(event); it != native.end()) handlers = it->second;
    }
    for (auto& h : handlers) h(payload);
  }
}

bool Application::window_exists(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> out;
  for (const auto& v : impl_->views) out.push_back(v->label);
  return out;
}

namespace {
Result<View*> lookup(const Application::Impl& d, std::string_view label) {
  View* v = d.find(label);
  if (!v || !v->window) return fail(fmt::format("window not found: {}", label));
  return v;
}
}  // namespace

Result<void> Application::show(std::string_view label) {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  show_window(*v);
  return {};
}

Result<void> Application::hide(std::string_view label) {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  hide_window(*v);
  return {};
}

Result<void> Application::unminimize(std::string_view label) {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  gtk_window_deiconify(GTK_WINDOW((*v)->window));
  return {};
}

Result<void> Application::set_focus(std::string_view label) {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  if (!(*v)->config->focusable) return {};
  gtk_window_present_with_time(GTK_WINDOW((*v)->window), GDK_CURRENT_TIME);
  return {};
}

Result<bool> Application::is_visible(std::string_view label) const {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  return window_shown(*v);
}

Result<bool> Application::is_minimized(std::string_view label) const {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  GdkWindow* g = gtk_widget_get_window((*v)->window);
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<void> Application::reload(std::string_view label) {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  webkit_web_view_load_uri((*v)->view, impl_->page_url().c_str());
  return {};
}

Result<uint64_t> Application::native_handle(std::string_view label) const {
  auto v = lookup(*impl_, label);
  if (!v) return fail(v.error());
  GdkWindow* g = gtk_widget_get_window((*v)->window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return uint64_t{0};
  return static_cast<uint64_t>(gdk_x11_window_get_xid(g));
}

}  // namespace parlune::fw
