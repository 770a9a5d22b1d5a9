#include "framework/plugins.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>

#include "platform/shell/autostart_entry.h"
#include "platform/shell/url_opener.h"
#include "updater/install_location.h"

namespace parlune::fw {

std::vector<std::string> deep_links_among(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto colon = a.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string scheme = a.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& s : schemes) {
      if (scheme == s) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

void DeepLinkPlugin::init(Application& app) {
  std::lock_guard lock(mutex_);
  schemes_ = app.context().plugins.deep_link_schemes;
  current_ = deep_links_among(app.arguments(), schemes_);
}

bool DeepLinkPlugin::handle(Application&, PluginCall& call) {
  if (call.command != "get_current") return false;
  std::lock_guard lock(mutex_);
  if (current_.empty()) {
    call.respond(Json(nullptr));
  } else {
    call.respond(Json(current_));
  }
  return true;
}

void DeepLinkPlugin::handle_arguments(Application& app, const std::vector<std::string>& args) {
  std::vector<std::string> links;
  {
    std::lock_guard lock(mutex_);
    links = deep_links_among(args, schemes_);
  }
  if (!links.empty()) app.emit_all("deep-link://new-url", Json(links));
}

bool OpenerPlugin::handle(Application& app, PluginCall& call) {
  auto text = [&](const char* key) -> Result<std::string> {
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_string())
      return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", key, call.command));
    return it->get<std::string>();
  };
  if (call.command == "open_url") {
    auto url = text("url");
    if (!url) {
      call.respond(fail(url.error()));
      return true;
    }
    auto checked = shell::check_openable_url(*url, app.context().permissions->opener_scope());
    if (!checked) {
      call.respond(fail(checked.error()));
      return true;
    }
    auto launched = shell::launch_default_handler(*checked);
    call.respond(launched ? CommandResult(nullptr) : CommandResult(fail(launched.error())));
    return true;
  }
  if (call.command == "reveal_item_in_dir") {
    auto path = text("path");
    if (!path) {
      call.respond(fail(path.error()));
      return true;
    }
    auto shown = shell::reveal_item(*path);
    call.respond(shown ? CommandResult(nullptr) : CommandResult(fail(shown.error())));
    return true;
  }
  return false;
}

namespace {
// The entry names the install's `current` launcher when the program runs from its install, so the
// entry starts whatever version is current after an update.
shell::AutostartEntry entry_for(Application& app) {
  const auto& identity = app.context().identity;
  return shell::AutostartEntry{identity.identifier, identity.product_name, {updater::program_for_entries(identity.identifier)}};
}
}  // namespace

void AutostartPlugin::init(Application& app) { updater::repoint_entries(app.context().identity.identifier); }

bool AutostartPlugin::handle(Application& app, PluginCall& call) {
  auto entry = entry_for(app);
  if (call.command == "is_enabled") {
    auto on = entry.is_enabled();
    call.respond(on ? CommandResult(*on) : CommandResult(fail(on.error())));
    return true;
  }
  if (call.command == "enable" || call.command == "disable") {
    auto done = call.command == "enable" ? entry.enable() : entry.disable();
    call.respond(done ? CommandResult(nullptr) : CommandResult(fail(done.error())));
    return true;
  }
  return false;
}

bool ProcessPlugin::handle(Application& app, PluginCall& call) {
  if (call.command == "restart") {
    // No answer: the program goes through the normal exit path and starts again.
    app.request_restart();
    return true;
  }
  if (call.command == "exit") {
    std::optional<int> code;
    if (auto c = call.args.find("code"); c != call.args.end() && c->is_number_integer()) code = c->get<int>();
    call.respond(Json(nullptr));
    app.request_exit(code);
    return true;
  }
  return false;
}

bool PendingPlugin::handle(Application&, PluginCall& call) {
  call.respond(fail(kNotYetAvailable));
  return true;
}

}  // namespace parlune::fw
