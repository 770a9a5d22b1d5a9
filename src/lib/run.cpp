#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/thread_name.h"
#include "config/context.h"
#include "framework/application.h"
#include "framework/plugins.h"
#include "lib/dialog_labels.h"
#include "lib/managed_states.h"
#include "lib/shortcut_command.h"
#include "lib/shortcut_plugin.h"

namespace parlune::lib {
namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;

[[noreturn]] void stop_startup(const std::string& message) {
  log_line(message);
  std::fflush(nullptr);
  _exit(101);
}

struct ContextJob {
  const config::AssetTable& (*assets)() = nullptr;
  std::optional<config::ApplicationContext> context;
};

void* build_context_thread(void* data) {
  set_thread_name("parlune-context");
  auto* job = static_cast<ContextJob*>(data);
  try {
    if constexpr (build::kTestHooks) {
      if (const char* f = std::getenv("PARLUNE_TEST_FAIL_CONTEXT"); f && *f == '1') {
        throw std::runtime_error("forced failure");
      }
    }
    if (!job->assets) throw std::runtime_error("no embedded assets");
    job->context = config::build_context(job->assets());
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
config::ApplicationContext build_context_on_startup_thread(const config::AssetTable& (*assets)()) {
  ContextJob job;
  job.assets = assets;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) stop_startup("the generated application context failed while it was being created");
  return std::move(*job.context);
}

void on_second_instance(fw::Application& app, const std::vector<std::string>& args, const std::string&) {
  // A launch with a shortcut command is the shortcut's press or release: it shows no window.
  auto command = parse_shortcut_command(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!command) {
    logf("A later launch's shortcut command was not taken: {}", command.error());
    return;
  }
  if (*command) {
    if (auto* shortcuts = dynamic_cast<GlobalShortcutPlugin*>(app.plugin("global-shortcut"))) shortcuts->deliver(**command);
    return;
  }
  if (auto* deep = dynamic_cast<fw::DeepLinkPlugin*>(app.plugin("deep-link"))) deep->handle_arguments(app, args);
  if (!app.window_exists("main")) return;
  (void)app.show("main");
  (void)app.unminimize("main");
  (void)app.set_focus("main");
}

void on_window_event(fw::Application&, fw::WindowEvent& event) {
  if (event.label == "overlay" && event.kind == fw::WindowEventKind::CloseRequested) event.prevent_close();
}

// A command line with a shortcut command that is wrong ends the launch here, before anything is
// started or sent: one line on standard error and exit code 2. A right one goes on with the launch's
// start time added (the running program orders presses and releases by it).
std::vector<std::string> checked_arguments(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto command = parse_shortcut_command(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (!command) {
    std::fprintf(stderr, "parlune: %s\n", command.error().c_str());
    std::fflush(nullptr);
    _exit(2);
  }
  if (*command) return with_start_time(args, process_start_ticks());
  return args;
}

}  // namespace

void run(int argc, char** argv, const AppParts& parts) {
  std::vector<std::string> args = checked_arguments(argc, argv);
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  auto app = std::make_unique<fw::Application>(static_cast<int>(args.size()), pointers.data());
  app->single_instance(on_second_instance);

  app->manage(std::make_shared<InsertionTarget>());
  if (parts.manage_states) parts.manage_states(*app);
  app->manage(std::make_shared<TrayMenuItems>());

  app->add_plugin(std::make_unique<fw::DeepLinkPlugin>());
  app->add_plugin(std::make_unique<fw::OpenerPlugin>());
  if (parts.updater_plugin) {
    app->add_plugin(parts.updater_plugin());
  } else {
    app->add_plugin(std::make_unique<fw::PendingPlugin>("updater"));
  }
  app->add_plugin(std::make_unique<fw::ProcessPlugin>());
  app->add_plugin(std::make_unique<GlobalShortcutPlugin>(parts.key_grabs));
  app->add_plugin(std::make_unique<fw::AutostartPlugin>());

  app->on_window_event(on_window_event);
  follow_page_dialog_labels(*app);
  auto steps = parts.setup_steps;
  app->setup([steps](fw::Application& a) -> Result<void> {
    for (const auto& step : steps) {
      if (auto done = step(a); !done) return done;
    }
    return {};
  });
  BodyTable bodies;
  if (parts.fill_bodies) parts.fill_bodies(bodies);
  auto dispatcher = std::make_shared<Dispatcher>(std::move(bodies));
  app->invoke_handler([dispatcher](fw::Application& a, fw::Invoke& call) {
    return dispatcher->invoke(call.cmd, call.args, CommandContext{&a, call.window, &a}, call.respond);
  });

  config::ApplicationContext context = build_context_on_startup_thread(parts.assets);

  if (auto built = app->build(std::move(context)); !built) {
    stop_startup("error while building Parlune desktop: " + built.error());
  }
  // The application lives until the process ends.
  fw::Application* running = app.release();
  running->run([hold_exit = parts.hold_exit, exit_steps = parts.exit_steps](fw::Application& a, fw::RunEvent& event) {
    if (event.kind == fw::RunEvent::Kind::ExitRequested && hold_exit && hold_exit(a, event.code)) event.prevent_exit();
    if (event.kind == fw::RunEvent::Kind::Exit)
      for (const auto& step : exit_steps) run_guarded(step, "exit step");
  });
}

}  // namespace parlune::lib
