#pragma once
// The "global-shortcut" plugin: the page's system-wide key combinations, grabbed on X11 by the key
// grab service, which starts on the first call and then serves the program until it ends.
#include <memory>
#include <mutex>

#include "framework/application.h"
#include "platform/x11/key_grab.h"

namespace parlune::lib {

class GlobalShortcutPlugin : public fw::Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  bool handle(fw::Application& app, fw::PluginCall& call) override;

 private:
  // The running service, started on first use; an error when it cannot start.
  Result<x11::KeyGrabService*> service();

  std::mutex mutex_;
  std::unique_ptr<x11::KeyGrabService> service_;
};

}  // namespace parlune::lib
