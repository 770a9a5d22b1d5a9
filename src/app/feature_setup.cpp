/*
 * Connects the tray and the overlay's watchdog to the application: a setup step for each creates
 * the long-lived objects, and the registered command bodies later act on them through the
 * application's state. The tray's layer sits in a function-local static that stays null until
 * setup_tray fills it. The watchdog and the environment watch share one host object, which carries
 * their questions about the overlay window to the main thread. setup_overlay_watchdog must itself
 * run on that thread, because the host records the thread it is built on.
 */
#include "app/feature_setup.h"

#include <future>
#include <thread>

#include "common/build_settings.h"
#include "common/paths.h"
#include "common/runtime.h"
#include "lib/tray_menu.h"
#include "app/overlay_environment_setup.h"
#include "overlay_watchdog/overlay_watchdog.h"
#include "platform/tray/tray.h"
#include "platform/x11/overlay_window.h"

namespace parlune::app {
namespace {

// The tray lives as long as the process; its layer is only touched on the main thread.
std::unique_ptr<tray::TrayLayer>& tray_layer() {
  static std::unique_ptr<tray::TrayLayer> layer;
  return layer;
}

// The actions keep a plain pointer to `app`, so the application has to outlive whatever holds
// them.
TrayActions tray_actions(fw::Application& app) {
  fw::Application* a = &app;
  TrayActions actions;
  // Does nothing without a main window. Otherwise the three steps are tried in turn with their
  // failures ignored, so a failed show does not prevent the attempt at focus.
  actions.show_main = [a] {
    if (!a->window_exists(MAIN_WINDOW)) return;
    (void)a->show(MAIN_WINDOW);
    (void)a->unminimize(MAIN_WINDOW);
    (void)a->set_focus(MAIN_WINDOW);
  };
  actions.emit_to_main = [a](std::string_view event) { a->emit_to(MAIN_WINDOW, event, Json(nullptr)); };
  actions.exit = [a](int code) { a->request_exit(code); };
  return actions;
}

// The overlay's window as the watchdog and the keeper see it. Calls from other threads are carried
// to the main thread and wait for its answer.
class ApplicationOverlayHost : public overlay::OverlayHost {
 public:
  explicit ApplicationOverlayHost(fw::Application& app) : app_(app), main_thread_(std::this_thread::get_id()) {}

  bool overlay_exists() override {
    return on_main<bool>([this] { return app_.window_exists(overlay::OVERLAY_WINDOW); });
  }
  std::shared_ptr<overlay::OverlayWindow> overlay_window() override {
    // The handle is fetched before the mutex is taken. Waiting for the main thread with the mutex
    // held would deadlock if that thread were itself in this method, waiting for the mutex.
    auto xid = on_main<Result<uint64_t>>([this] { return app_.native_handle(overlay::OVERLAY_WINDOW); });
    if (!xid || *xid == 0) return nullptr;
    std::lock_guard lock(window_mutex_);
    // The opened window is reused while the handle stays the same. A different id is opened anew,
    // and callers still holding the old object keep it alive through their shared pointer.
    if (window_ && window_xid_ == *xid) return window_;
    auto opened = x11::open_overlay_window(*xid);
    if (!opened) return nullptr;
    window_ = *opened;
    window_xid_ = *xid;
    return window_;
  }
  Result<bool> overlay_visible() override {
    return on_main<Result<bool>>([this] { return app_.is_visible(overlay::OVERLAY_WINDOW); });
  }
  Result<void> unminimise_overlay() override {
    return on_main<Result<void>>([this] { return app_.unminimize(overlay::OVERLAY_WINDOW); });
  }
  Result<void> show_overlay() override {
    return on_main<Result<void>>([this] { return app_.show(overlay::OVERLAY_WINDOW); });
  }
  Result<void> hide_overlay() override {
    return on_main<Result<void>>([this] { return app_.hide(overlay::OVERLAY_WINDOW); });
  }
  Result<void> reload_overlay() override {
    return on_main<Result<void>>([this] { return app_.reload(overlay::OVERLAY_WINDOW); });
  }
  Result<void> emit_to_overlay(std::string_view event, const Json& payload) override {
    // Sent from the calling thread without on_main; success is reported whatever becomes of the
    // event.
    app_.emit_to(overlay::OVERLAY_WINDOW, event, payload);
    return {};
  }
  bool post_to_main(Task task) override {
    run_on_main(std::move(task));
    return true;
  }

 private:
  template <typename T, typename F>
  T on_main(F f) {
    // On the main thread `f` runs directly. Queuing it and then waiting would block the one thread
    // that can run it.
    if (std::this_thread::get_id() == main_thread_) return f();
    // The queued task and this call both hold the promise, so it stays alive if get() returns
    // while set_value is still finishing on the main thread.
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    run_on_main([promise, f] { promise->set_value(f()); });
    return answer.get();
  }

  fw::Application& app_;
  std::thread::id main_thread_;
  std::mutex window_mutex_;
  std::shared_ptr<overlay::OverlayWindow> window_;
  uint64_t window_xid_ = 0;
};

}  // namespace

Result<void> setup_tray(fw::Application& app) {
  auto folder = paths::ensure_private_subfolder(build::kIdentifier, "tray-icons");
  if (!folder) return fail(folder.error());
  // The layer has to be in place before create_tray uses it, and set_tray_labels answers null
  // until then.
  tray_layer() = tray::make_indicator_tray(folder->string());
  std::optional<tray::IconImage> icon;
  if (const auto& pixels = app.context().default_icon) {
    icon = tray::IconImage{config::kIconSide, config::kIconSide, std::vector<uint8_t>(pixels->begin(), pixels->end())};
  }
  return create_tray(*tray_layer(), app.state<TrayMenuItems>(), std::move(icon), tray_actions(app));
}

void register_tray_bodies(lib::BodyTable& table) {
  table.set("set_tray_labels", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    if (!ctx.app || !tray_layer()) return nullptr;
    const Json& raw = a.raw("labels");
    TrayLabels labels{raw.at("open").get<std::string>(), raw.at("showOverlay").get<std::string>(),
                      raw.at("quit").get<std::string>(), raw.at("tooltip").get<std::string>()};
    return set_tray_labels(*tray_layer(), ctx.app->state<TrayMenuItems>(), labels);
  });
  table.set("set_tray_hands_free", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    if (!ctx.app) return nullptr;
    return set_tray_hands_free(ctx.app->state<TrayMenuItems>(), a.str("label"));
  });
}

Result<void> setup_overlay_watchdog(fw::Application& app) {
  auto host = std::make_shared<ApplicationOverlayHost>(app);
  auto watchdog = overlay::start_overlay_watchdog(host);
  // This is the watchdog that the overlay's command bodies fetch through the application's state.
  app.manage(watchdog);
  // The environment watch runs for the life of the process.
  static std::unique_ptr<overlay::EnvironmentWatch> environment;
  environment = start_overlay_environment(watchdog, host);
  return {};
}

void register_overlay_bodies(lib::BodyTable& table) {
  table.set("overlay_set_visible", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    auto host = overlay::host_slot();
    // Without a host the page gets an error, while overlay_pong without an application quietly
    // answers null.
    if (!ctx.app || !host) return fail(std::string(overlay::TEXT_OVERLAY_UNAVAILABLE));
    return overlay::overlay_set_visible(*host, ctx.app->state<overlay::OverlayWatchdog>(), a.boolean("visible"));
  });
  table.set("overlay_pong", [](const lib::CommandContext& ctx, const lib::ArgValues& a) -> CommandResult {
    if (!ctx.app) return nullptr;
    return overlay::overlay_pong(ctx.app->state<overlay::OverlayWatchdog>(), a.u64("seq"));
  });
}

}  // namespace parlune::app
