#pragma once
// The framework's "updater" plugin: check, download, install and download_and_install, over the
// per-user install of src/updater. An offered update is kept under a resource id that the page
// passes back; a download is kept on disk until its install.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/application.h"
#include "updater/updater.h"

namespace parlune::app {

class UpdaterPlugin : public fw::Plugin {
  struct Offer {
    updater::Manifest manifest;
    std::optional<updater::DownloadedFile> file;
  };

 public:
  // What the plugin's calls share, also with the program's exit.
  struct Shared {
    std::mutex mutex;
    std::condition_variable installed;  // `installing` went false
    std::map<uint64_t, std::shared_ptr<Offer>> offers;
    uint64_t next_rid = 1;
    bool busy = false;        // one download or install at a time
    bool installing = false;  // the bundle is being unpacked
    std::atomic<bool> stop{false};
  };

  explicit UpdaterPlugin(std::shared_ptr<Shared> shared = std::make_shared<Shared>()) : shared_(std::move(shared)) {}
  std::string_view name() const override { return "updater"; }
  void init(fw::Application& app) override;
  bool handle(fw::Application& app, fw::PluginCall& call) override;

  // At exit: an install stops between the bundle's entries and removes what it unpacked; waits for
  // that up to `ceiling`. Later installs stop at once.
  static void stop_installing(Shared& shared, std::chrono::milliseconds ceiling);

 private:
  void check(fw::Application& app, fw::PluginCall& call);
  void run_update(fw::Application& app, fw::PluginCall& call, bool download, bool install);

  updater::UpdaterSettings settings_;
  std::optional<std::string> cannot_update_;  // why this copy cannot update itself
  std::shared_ptr<Shared> shared_;
};

}  // namespace parlune::app
