#pragma once
// The "global-shortcut" plugin: the page's system-wide key combinations, grabbed through the key-grab
// interface. The grabs start on the first call and then serve the program until it ends.
#include <memory>
#include <mutex>

#include "framework/application.h"
#include "platform/key_grab.h"

namespace parlune::lib {

class GlobalShortcutPlugin : public fw::Plugin {
 public:
  // `start` makes the key grabs on first use (src/app hands in the X11 backend).
  explicit GlobalShortcutPlugin(platform::KeyGrabsFactory start) : start_(std::move(start)) {}
  std::string_view name() const override { return "global-shortcut"; }
  bool handle(fw::Application& app, fw::PluginCall& call) override;

 private:
  // The running grabs, started on first use; an error when they cannot start.
  Result<platform::KeyGrabs*> grabs();

  platform::KeyGrabsFactory start_;
  std::mutex mutex_;
  std::unique_ptr<platform::KeyGrabs> grabs_;
};

}  // namespace parlune::lib
