// The command bridge: a page posts {"id", "cmd", "args"}; own commands go to the installed handler,
// "plugin:<group>|<command>" keys pass the permission table and then go to the framework or a plugin.
#include <fmt/format.h>

#include "common/log.h"
#include "common/runtime.h"
#include "framework/bridge_message.h"
#include "framework/impl.h"

namespace parlune::fw {
namespace {
// A name echoed in an error stays readable: a page may send a name of any length.
std::string shortened(const std::string& name) {
  constexpr size_t kLimit = 200;
  if (name.size() <= kLimit) return name;
  size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "…";
}
}  // namespace

void Application::Impl::on_message(View* v, const std::string& text) {
  // Only our own content may call: the view's document must be one of ours. Frames of other origins
  // cannot appear inside it (the page's policy allows frames from 'self' only), and the view never
  // navigates away from our content.
  const char* uri = webkit_web_view_get_uri(v->view);
  if (!is_own_content(uri)) {
    logf("refused a command from a page of another origin in window {}", v->label);
    return;
  }
  if (v->label != "main" && v->label != "overlay") return;
  auto read = read_bridge_message(text);
  if (!read) {
    // The reason is not logged: it may quote the message, which may carry the user's text.
    logf("refused a malformed message from window {}", v->label);
    if (read.error().id) reply(v->label, *read.error().id, fail(read.error().error));
    return;
  }
  uint64_t id = read->id;
  std::string cmd = std::move(read->cmd);
  Json args = std::move(read->args);

  if (trace) {
    std::string keys;
    if (args.is_object()) {
      for (const auto& [key, value] : args.items()) keys += (keys.empty() ? "" : ",") + key;
    }
    trace_line("command", v, fmt::format("{} {{{}}}", cmd, keys));
  }

  std::string label = v->label;
  Responder respond([this, label, id, traced = trace ? cmd : std::string()](CommandResult result) {
    run_on_main([this, label, id, traced, r = std::move(result)] {
      // The moment the answer goes back, and whether it was one: what a test or bench waits for.
      if (!traced.empty()) trace_line("answered", find(label), fmt::format("{} {}", traced, r ? "ok" : "error"));
      reply(label, id, r);
    });
  });

  constexpr std::string_view kPrefix = "plugin:";
  if (cmd.rfind(kPrefix, 0) == 0) {
    if (auto refused = ctx.permissions->check(cmd, label, true)) {
      respond(fail(*refused));
      return;
    }
    PluginCall call;
    call.window = label;
    call.args = std::move(args);
    call.respond = respond;
    call.send = [this](const std::string& w, uint64_t ch, const Json& m) { send_channel(w, ch, m); };
    route_plugin(v, cmd, call);
    return;
  }
  Invoke invoke_call{label, cmd, std::move(args), respond};
  if (!invoke || !invoke(*self, invoke_call)) respond(fail(fmt::format("Command {} not found", shortened(cmd))));
}

// Names and argument keys only: argument values may carry the user's text or tokens.
void Application::Impl::trace_line(std::string_view what, View* v, std::string_view detail) const {
  logf("trace {} {} {}", what, v ? v->label : std::string("-"), detail);
}

void Application::Impl::route_plugin(View*, const std::string& key, PluginCall& call) {
  auto bar = key.find('|');
  std::string group = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  call.command = bar == std::string::npos ? "" : key.substr(bar + 1);
  if (group == "event") {
    call.respond(event_command(call.window, call.command, call.args));
    return;
  }
  if (group == "window") {
    call.respond(self->window_command(call.command, call.args));
    return;
  }
  if (group == "app") {
    call.respond(app_command(call.command));
    return;
  }
  for (const auto& p : plugins) {
    if (p->name() == group) {
      if (p->handle(*self, call)) return;
      break;
    }
  }
  call.respond(fail(fmt::format("{} is not available in this build.", key)));
}

CommandResult Application::Impl::event_command(const std::string& window, const std::string& command,
                                               const Json& args) {
  auto text = [&](const char* key) -> Result<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fail(fmt::format("invalid args `{}` for command `{}`", key, command));
    return it->get<std::string>();
  };
  Json payload = nullptr;
  if (auto p = args.find("payload"); p != args.end()) payload = *p;
  if (command == "listen") {
    auto event = text("event");
    if (!event) return fail(event.error());
    auto target_it = args.find("target");
    EventTarget target;
    if (target_it != args.end()) {
      auto t = parse_event_target(*target_it);
      if (!t) return fail(t.error());
      target = *t;
    }
    auto handler = args.find("handler");
    uint64_t channel = handler == args.end() ? 0 : channel_id(*handler);
    if (channel == 0) return fail("invalid args `handler` for command `listen`: expected a channel");
    return hub.add(*event, window, target, channel);
  }
  if (command == "unlisten") {
    auto event = text("event");
    if (!event) return fail(event.error());
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) return fail("invalid args `eventId` for command `unlisten`");
    hub.remove(*event, id->get<uint64_t>());
    return nullptr;
  }
  if (command == "emit") {
    auto event = text("event");
    if (!event) return fail(event.error());
    emit(std::nullopt, *event, payload);
    return nullptr;
  }
  if (command == "emit_to") {
    auto event = text("event");
    if (!event) return fail(event.error());
    auto target_it = args.find("target");
    if (target_it == args.end()) return fail("invalid args `target` for command `emit_to`");
    auto t = parse_event_target(*target_it);
    if (!t) return fail(t.error());
    if (t->kind == EventTarget::Kind::Any) {
      emit(std::nullopt, *event, payload);
    } else {
      emit(t->label, *event, payload);
    }
    return nullptr;
  }
  return fail(fmt::format("plugin:event|{} is not available in this build.", command));
}

CommandResult Application::Impl::app_command(const std::string& command) {
  if (command == "version") return ctx.identity.version;
  if (command == "name") return ctx.identity.product_name;
  if (command == "identifier") return ctx.identity.identifier;
  return fail(fmt::format("plugin:app|{} is not available in this build.", command));
}

}  // namespace parlune::fw
