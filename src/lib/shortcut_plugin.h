#pragma once
// The "global-shortcut" plugin: the page's system-wide key combinations, grabbed through the key-grab
// interface. The grabs start on the first call and then serve the program until it ends. The
// shortcuts by command line (shortcut_command.h) come in here too, as page events.
#include <memory>
#include <mutex>

#include "common/events.h"
#include "framework/application.h"
#include "lib/shortcut_command.h"
#include "platform/key_grab.h"

namespace parlune::lib {

class GlobalShortcutPlugin : public fw::Plugin {
 public:
  // `start` makes the key grabs on first use (src/app hands in the X11 backend).
  explicit GlobalShortcutPlugin(platform::KeyGrabsFactory start) : start_(std::move(start)) {}
  std::string_view name() const override { return "global-shortcut"; }
  void init(fw::Application& app) override { send_events_to(&app); }
  bool handle(fw::Application& app, fw::PluginCall& call) override;

  // Where the page's events go (the application; a test's recorder).
  void send_events_to(EventSink* events);
  // A later launch's shortcut command: its press and release go to window `main` as
  // "parlune://shortcut-action" events, in the order the road gives them. Main thread.
  void deliver(const ShortcutCommand& command);
  // Push-to-talk held by a command: the release wait follows it.
  ShortcutCommandRoad& command_road() { return road_; }

 private:
  // The running grabs, started on first use; an error when they cannot start.
  Result<platform::KeyGrabs*> grabs();

  platform::KeyGrabsFactory start_;
  std::mutex mutex_;
  std::unique_ptr<platform::KeyGrabs> grabs_;
  ShortcutCommandRoad road_;
  std::mutex events_mutex_;
  EventSink* events_ = nullptr;
};

}  // namespace parlune::lib
