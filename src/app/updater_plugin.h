#pragma once
// The framework's "updater" plugin: check, download, install and download_and_install, over the
// per-user install of src/updater. An offered update is kept under a resource id that the page
// passes back; a download is kept on disk until its install.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/application.h"
#include "updater/updater.h"

namespace parlune::app {

class UpdaterPlugin : public fw::Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  void init(fw::Application& app) override;
  bool handle(fw::Application& app, fw::PluginCall& call) override;

 private:
  struct Offer {
    updater::Manifest manifest;
    std::optional<updater::DownloadedFile> file;
  };
  struct Shared {
    std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<Offer>> offers;
    uint64_t next_rid = 1;
    bool busy = false;  // one download or install at a time
  };
  void check(fw::Application& app, fw::PluginCall& call);
  void run_update(fw::Application& app, fw::PluginCall& call, bool download, bool install);

  updater::UpdaterSettings settings_;
  std::optional<std::string> cannot_update_;  // why this copy cannot update itself
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace parlune::app
