#pragma once
// The plugins the program registers: deep link, opener, updater, process control, global shortcut,
// autostart. A plugin whose feature is not built yet registers as present and answers
// "This feature is not available in this build yet." for its calls.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/application.h"

namespace parlune::fw {

// The "<scheme>:" URLs among command-line arguments, scheme compared case-insensitively.
std::vector<std::string> deep_links_among(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

class DeepLinkPlugin : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  void init(Application& app) override;
  bool handle(Application& app, PluginCall& call) override;
  // A later launch's arguments: raises "deep-link://new-url" with its links, when it has any.
  void handle_arguments(Application& app, const std::vector<std::string>& args);

 private:
  std::mutex mutex_;
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
};

class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(Application& app, PluginCall& call) override;
};

class AutostartPlugin : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
  // Entries that an older version wrote with its own folder are made to name the launcher.
  void init(Application& app) override;
  bool handle(Application& app, PluginCall& call) override;
};

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(Application& app, PluginCall& call) override;
};

// A plugin whose feature comes later: present, every call answered with the not-yet-available text.
class PendingPlugin : public Plugin {
 public:
  explicit PendingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(Application& app, PluginCall& call) override;

 private:
  std::string name_;
};

inline constexpr const char* kNotYetAvailable = "This feature is not available in this build yet.";

}  // namespace parlune::fw
