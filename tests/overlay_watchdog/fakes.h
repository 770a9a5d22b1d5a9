/*
 * Stands in for the overlay's window and its host, so the watchdog and keeper logic runs without a
 * desktop. Tests set the public fields to describe a situation, and the fakes write down the calls
 * they receive. The window's own operations change its state, while most host requests are only
 * recorded, which lets a test tell the two routes apart.
 */
#pragma once
// A scripted overlay window and framework for the watchdog and keeper tests.
#include <deque>
#include <string>
#include <vector>

#include "overlay_watchdog/overlay_watchdog.h"

namespace parlune::overlay::testing {

struct FakeWindow : OverlayWindow {
  uint64_t handle() const override { return 0x42; }
  void apply_hints() override { ++hints_applied; }
  bool is_minimised() override { return minimised; }
  bool is_visible() override { return visible; }
  // Clears both states, so later checks in the same pass see a restored window.
  void show_without_activation() override {
    calls.push_back("show_without_activation");
    minimised = false;
    visible = true;
  }
  std::optional<Rect> rect() override { return geometry; }
  // Off every monitor this answers nothing while nearest_monitor() still answers, which is how a
  // test describes a lost window.
  std::optional<Monitor> monitor_of_window() override { return on_monitor ? monitor : std::nullopt; }
  std::optional<Monitor> nearest_monitor() override { return monitor; }
  // Keeps the size: {1100,100,1600,160} moved to 780,100 becomes {780,100,1280,160}. Without
  // geometry the call is only recorded.
  void move_to(int x, int y) override {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    if (geometry) *geometry = Rect{x, y, x + geometry->right - geometry->left, y + geometry->bottom - geometry->top};
  }
  bool is_kept_above() override { return above; }
  void keep_above() override {
    calls.push_back("keep_above");
    above = true;
  }
  std::vector<StackedWindow> windows_above(size_t limit) override {
    auto list = stack;
    if (list.size() > limit) list.resize(limit);
    return list;
  }
  bool fullscreen_in_front() override { return fullscreen; }
  // `stack` stays as it is, so a covering window still covers at the next tick.
  void raise() override { calls.push_back("raise"); }

  int hints_applied = 0;
  bool minimised = false;
  bool visible = true;
  std::optional<Rect> geometry = Rect{100, 100, 300, 160};
  bool on_monitor = true;
  std::optional<Monitor> monitor = Monitor{{0, 0, 1280, 800}, {0, 24, 1280, 800}};
  bool above = true;
  std::vector<StackedWindow> stack;
  bool fullscreen = false;
  std::vector<std::string> calls;
};

struct FakeHost : OverlayHost {
  bool overlay_exists() override { return exists; }
  std::shared_ptr<OverlayWindow> overlay_window() override { return exists ? window : nullptr; }
  Result<bool> overlay_visible() override {
    ++visibility_questions;
    if (visibility_fails) return fail("visibility unknown");
    return window->visible && !window->minimised;
  }
  Result<void> unminimise_overlay() override {
    requests.push_back("unminimise");
    return {};
  }
  Result<void> show_overlay() override {
    requests.push_back("show");
    return {};
  }
  // The request is recorded even if it fails, but the window is hidden only on success.
  Result<void> hide_overlay() override {
    requests.push_back("hide");
    if (hide_error) return fail(*hide_error);
    window->visible = false;
    return {};
  }
  Result<void> reload_overlay() override {
    reloads.push_back(now ? *now : 0);
    return {};
  }
  Result<void> emit_to_overlay(std::string_view event, const Json& payload) override {
    emitted.push_back({std::string(event), payload});
    return {};
  }
  // Runs the task at once on the calling thread, so its effects can be checked straight after the
  // call.
  bool post_to_main(Task task) override {
    ++posted;
    task();
    return true;
  }
  void report(std::string_view line) override { reports.emplace_back(line); }

  std::vector<uint64_t> pings() const {
    std::vector<uint64_t> out;
    for (const auto& [event, payload] : emitted)
      if (event == EVENT_OVERLAY_PING) out.push_back(payload.get<uint64_t>());
    return out;
  }
  size_t count(std::string_view event) const {
    size_t n = 0;
    for (const auto& e : emitted) n += e.first == event;
    return n;
  }

  bool exists = true;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  bool visibility_fails = false;
  std::optional<std::string> hide_error;
  int visibility_questions = 0;
  // Borrowed from the test and must outlive its use here; while null, reloads are recorded with
  // time 0.
  const uint64_t* now = nullptr;
  std::vector<std::string> requests;
  std::vector<uint64_t> reloads;
  std::vector<std::pair<std::string, Json>> emitted;
  std::vector<std::string> reports;
  int posted = 0;
};

}  // namespace parlune::overlay::testing
