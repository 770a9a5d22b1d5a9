#include "lib/shortcut_plugin.h"

#include "common/json_args.h"
#include "common/runtime.h"

namespace parlune::lib {
namespace {

Result<std::vector<std::string>> read_accelerators(const std::string& command, const Json& args) {
  ArgReader reader(command, args);
  return reader.strings("shortcuts");
}

}  // namespace

Result<platform::KeyGrabs*> GlobalShortcutPlugin::grabs() {
  std::lock_guard lock(mutex_);
  if (!grabs_) {
    if (!start_) return fail("Global shortcuts are not available in this build.");
    auto started = start_();
    if (!started) return fail(started.error());
    if (!*started) return fail("Global shortcuts are not available in this build.");
    grabs_ = std::move(*started);
    // A shortcut the desktop took back: the page shows it as no longer bound. Sent on the main
    // thread after the channel's messages before it (a held shortcut's release comes first).
    grabs_->on_withdrawn([this](const std::string& accelerator, const std::string& reason) {
      run_on_main([this, accelerator, reason] {
        std::lock_guard lock(events_mutex_);
        if (events_) events_->emit_to("main", kShortcutWithdrawnEvent, Json{{"shortcut", accelerator}, {"reason", reason}});
      });
    });
  }
  return grabs_.get();
}

void GlobalShortcutPlugin::send_events_to(EventSink* events) {
  std::lock_guard lock(events_mutex_);
  events_ = events;
}

void GlobalShortcutPlugin::deliver(const ShortcutCommand& command) {
  std::lock_guard lock(events_mutex_);
  for (const auto& delivery : road_.accept(command)) {
    if (!events_) continue;
    events_->emit_to("main", kShortcutActionEvent,
                     Json{{"action", action_name(delivery.action)}, {"state", platform::state_name(delivery.state)}});
  }
}

bool GlobalShortcutPlugin::handle(fw::Application&, fw::PluginCall& call) {
  const std::string& command = call.command;
  if (command != "register" && command != "unregister" && command != "unregister_all" &&
      command != "is_registered") {
    return false;
  }
  fw::ChannelSender channel;
  if (command == "register") {
    if (call.args.is_object() && call.args.contains("handler")) channel = call.channel(call.args["handler"]);
    if (!channel) {
      call.respond(fail(ArgReader(command, call.args).error("handler", "expected a channel")));
      return true;
    }
  }
  // Each call may wait for the display server's answer; it runs off the main thread.
  TaskRuntime::global().spawn_blocking([this, command, args = call.args, respond = call.respond, channel] {
    auto running = grabs();
    if (!running) return respond(fail(running.error()));
    platform::KeyGrabs& keys = **running;
    if (command == "register") {
      auto accelerators = read_accelerators(command, args);
      if (!accelerators) return respond(fail(accelerators.error()));
      auto done = keys.register_shortcuts(*accelerators, [channel](const platform::ShortcutEvent& event) {
        run_on_main([channel, message = platform::to_json(event)] { channel.send(message); });
      });
      return respond(done ? CommandResult(nullptr) : CommandResult(fail(done.error())));
    }
    if (command == "unregister") {
      auto accelerators = read_accelerators(command, args);
      if (!accelerators) return respond(fail(accelerators.error()));
      auto done = keys.unregister(*accelerators);
      return respond(done ? CommandResult(nullptr) : CommandResult(fail(done.error())));
    }
    if (command == "unregister_all") {
      auto done = keys.unregister_all();
      return respond(done ? CommandResult(nullptr) : CommandResult(fail(done.error())));
    }
    ArgReader reader(command, args);
    auto shortcut = reader.string("shortcut");
    if (!shortcut) return respond(fail(shortcut.error()));
    auto registered = keys.is_registered(*shortcut);
    return respond(registered ? CommandResult(*registered) : CommandResult(fail(registered.error())));
  });
  return true;
}

}  // namespace parlune::lib
