/*
 * Answers the page's update calls by running the slow work on blocking tasks. A check stores its
 * offer under a resource id, a download attaches a file to that offer, and an install uses the
 * file up and registers the new launcher for the next start. The tasks take copies of the
 * settings, so init has to come before the first call. Offers and flags live in one shared block
 * behind a mutex, where `busy` admits a single download or install at a time.
 */
#include "app/updater_plugin.h"

#include <cstdlib>
#include <fmt/format.h>

#include "common/paths.h"
#include "common/runtime.h"
#include "updater/install_location.h"
#include "updater/start_probe.h"
#include "updater/texts.h"

namespace parlune::app {
namespace {

#ifdef PARLUNE_TEST_HOOKS
// Test builds take the update server, its key and the CA it is trusted through from the environment.
void override_from_environment(updater::UpdaterSettings& s) {
  // An unset or empty variable leaves the value that init took from the configuration.
  if (const char* v = std::getenv("PARLUNE_TEST_UPDATER_ENDPOINT"); v && *v) s.endpoint = v;
  if (const char* v = std::getenv("PARLUNE_TEST_UPDATER_PUBKEY"); v && *v) s.public_key = v;
  if (const char* v = std::getenv("PARLUNE_TEST_UPDATER_CA"); v && *v) s.ca_file = v;
}
#else
void override_from_environment(updater::UpdaterSettings&) {}
#endif

// The page gives milliseconds. A missing, non-numeric, zero or negative value yields the fallback,
// and fractions are cut off: 1500.7 becomes 1500.
std::chrono::milliseconds timeout_of(const Json& args, std::chrono::milliseconds fallback) {
  auto it = args.find("timeout");
  if (it == args.end() || !it->is_number() || it->get<double>() <= 0) return fallback;
  return std::chrono::milliseconds(static_cast<int64_t>(it->get<double>()));
}

std::string bad_argument(const char* key, const std::string& command, const char* expected) {
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected);
}

}  // namespace

void UpdaterPlugin::stop_installing(Shared& shared, std::chrono::milliseconds ceiling) {
  // Set before waiting, since the running install watches this flag through the pointer passed to
  // install_update. It is atomic because that reading happens without the mutex.
  shared.stop = true;
  std::unique_lock lock(shared.mutex);
  // Returns at once when nothing is being installed; a running download is not waited for. After
  // the ceiling it returns even if the install is still going, and the caller is not told which
  // happened.
  shared.installed.wait_for(lock, ceiling, [&] { return !shared.installing; });
}

void UpdaterPlugin::init(fw::Application& app) {
  const auto& ctx = app.context();
  // Only the first configured endpoint is used; with none configured the setting is an empty
  // string.
  settings_.endpoint = ctx.plugins.updater_endpoints.empty() ? std::string() : ctx.plugins.updater_endpoints.front();
  settings_.public_key = ctx.plugins.updater_pubkey;
  settings_.running_version = ctx.identity.version;
  // Comes after the configured values so that an override replaces them.
  override_from_environment(settings_);
  if (auto data = paths::app_data_folder(ctx.identity.identifier)) settings_.updates_folder = *data / "updates";
  // The install root is known only when the program runs from an installed copy. Otherwise the
  // stored reason makes check and run_update refuse.
  if (auto copy = updater::running_installed_copy(ctx.identity.identifier)) {
    settings_.install_root = copy->root;
  } else {
    cannot_update_ = std::string(updater::kCannotUpdateItself);
  }
}

// True means the command was recognised, even if the answer is an error. The two flags given to
// run_update are download and install, in that order.
bool UpdaterPlugin::handle(fw::Application& app, fw::PluginCall& call) {
  if (call.command == "check") {
    check(app, call);
    return true;
  }
  if (call.command == "download") {
    run_update(app, call, true, false);
    return true;
  }
  if (call.command == "install") {
    run_update(app, call, false, true);
    return true;
  }
  if (call.command == "download_and_install") {
    run_update(app, call, true, true);
    return true;
  }
  return false;
}

void UpdaterPlugin::check(fw::Application&, fw::PluginCall& call) {
  if (cannot_update_) {
    call.respond(fail(*cannot_update_));
    return;
  }
  const auto timeout = timeout_of(call.args, std::chrono::seconds(30));
  // The task holds its own settings and a share of the state, so it does not touch the plugin
  // object.
  TaskRuntime::global().spawn_blocking([settings = settings_, shared = shared_, timeout, respond = call.respond] {
    auto offered = updater::check_for_update(settings, timeout);
    if (!offered) {
      respond(fail(offered.error()));
      return;
    }
    // No newer version is a successful answer of null, not an error.
    if (!*offered) {
      respond(Json(nullptr));
      return;
    }
    auto offer = std::make_shared<Offer>(Offer{std::move(**offered), std::nullopt});
    uint64_t rid;
    {
      std::lock_guard lock(shared->mutex);
      // Ids count up from 1, so a second successful check gets 2 and the first offer stays valid
      // beside it.
      rid = shared->next_rid++;
      shared->offers[rid] = offer;
    }
    const auto& m = offer->manifest;
    respond(Json{{"rid", rid},
                 {"available", true},
                 {"currentVersion", settings.running_version},
                 {"version", m.version},
                 {"date", m.pub_date.empty() ? Json(nullptr) : Json(m.pub_date)},
                 {"body", m.notes},
                 {"rawJson", m.raw}});
  });
}

void UpdaterPlugin::run_update(fw::Application& app, fw::PluginCall& call, bool download, bool install) {
  auto rid_arg = call.args.find("rid");
  // Negative numbers and fractions such as -1 or 1.5 are refused here, before the id is looked up.
  if (rid_arg == call.args.end() || !rid_arg->is_number_unsigned()) {
    call.respond(fail(bad_argument("rid", call.command, "a resource id")));
    return;
  }
  if (cannot_update_) {
    call.respond(fail(*cannot_update_));
    return;
  }
  std::shared_ptr<Offer> offer;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->offers.find(rid_arg->get<uint64_t>());
    if (it == shared_->offers.end()) {
      call.respond(fail(updater::texts::kUnknownUpdate));
      return;
    }
    // Tested and set under the same lock as the lookup, so two calls cannot both find it false.
    // From here on, each way out of the task has to go through `answer`, or later calls would keep
    // getting the busy error.
    if (shared_->busy) {
      call.respond(fail(updater::texts::kBusy));
      return;
    }
    shared_->busy = true;
    offer = it->second;
  }
  const fw::ChannelSender channel = download ? call.channel(call.args.value("onEvent", Json())) : fw::ChannelSender();
  const auto timeout = timeout_of(call.args, std::chrono::seconds(120));
  bool restart = false;
  if (auto r = call.args.find("restartAfterInstall"); r != call.args.end() && r->is_boolean()) restart = r->get<bool>();
  fw::Application* handle = &app;
  TaskRuntime::global().spawn_blocking([download, install, restart, timeout, channel, offer, handle, settings = settings_,
                                        shared = shared_, respond = call.respond] {
    auto answer = [&](CommandResult result) {
      {
        std::lock_guard lock(shared->mutex);
        // Cleared before responding, so a page that reacts to the answer with its next call is not
        // turned away as busy.
        shared->busy = false;
      }
      respond(std::move(result));
    };
    if (download) {
      updater::DownloadEvents events;
      events.started = [&](std::optional<uint64_t> length) {
        // A length the server did not give is sent as null.
        channel.send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
      };
      events.progress = [&](uint64_t n) {
        channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
      };
      events.finished = [&] { channel.send(Json{{"event", "Finished"}}); };
      auto file = updater::download_update(settings, offer->manifest, timeout, events);
      if (!file) return answer(fail(file.error()));
      offer->file = *file;
    }
    if (!install) return answer(Json(nullptr));
    // Reached by an install without an earlier download, or after a previous install has used the
    // file up.
    if (!offer->file) return answer(fail(updater::texts::kNotDownloaded));
    const auto file = *offer->file;
    // The offer gives up its file before the attempt, so a failed install needs a fresh download.
    offer->file.reset();
    {
      std::lock_guard lock(shared->mutex);
      shared->installing = true;
    }
    auto previous = updater::install_update(
        settings, offer->manifest, file.path, [](const std::filesystem::path& l) { return updater::launcher_starts(l); },
        &shared->stop);
    {
      std::lock_guard lock(shared->mutex);
      // Changed under the mutex and then announced, so that stop_installing cannot miss the change
      // between testing its condition and going to sleep.
      shared->installing = false;
    }
    shared->installed.notify_all();
    if (!previous) return answer(fail(previous.error()));
    // The next start is the new version; should its launcher not start, `current` goes back.
    const auto root = settings.install_root;
    const auto back_to = *previous;
    // Registered only after a successful install. Without a previous version the fallback has
    // nothing to switch back to and does nothing.
    handle->set_relaunch(updater::launcher_of(root).string(), [root, back_to] {
      if (back_to) (void)updater::InstallTree(root).switch_current(*back_to);
    });
    answer(Json(nullptr));
    // Asked for after the answer has been handed over, so the page's call is answered first.
    if (restart) handle->request_restart();
  });
}

}  // namespace parlune::app
