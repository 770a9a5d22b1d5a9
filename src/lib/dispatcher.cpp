#include "lib/dispatcher.h"

#include <exception>

#include "common/json_args.h"
#include "common/log.h"
#include "common/runtime.h"

namespace parlune::lib {

std::optional<std::string> ArgValues::opt_str(std::string_view key) const {
  const Json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
std::optional<uint64_t> ArgValues::opt_u64(std::string_view key) const {
  const Json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<uint64_t>();
}
std::optional<double> ArgValues::opt_f64(std::string_view key) const {
  const Json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<double>();
}

void BodyTable::set(std::string_view name, Body body, Runs runs) {
  if (!find_command(name)) {
    logf("no command named {} to take a body", name);
    return;
  }
  bodies_[std::string(name)] = Entry{std::move(body), runs};
}

const BodyTable::Entry* BodyTable::find(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

Result<ArgValues> read_arguments(const CommandSpec& spec, const Json& args) {
  ArgReader reader(spec.name, args);
  Json out = Json::object();
  for (const auto& a : spec.args) {
    std::string key(a.key);
    switch (a.type) {
      case ArgType::App:
      case ArgType::Window:
      case ArgType::State:
        continue;
      case ArgType::String: {
        auto v = reader.string(a.key);
        if (!v) return fail(v.error());
        out[key] = *v;
        break;
      }
      case ArgType::Bool: {
        auto v = reader.boolean(a.key);
        if (!v) return fail(v.error());
        out[key] = *v;
        break;
      }
      case ArgType::U64: {
        auto v = reader.u64(a.key);
        if (!v) return fail(v.error());
        out[key] = *v;
        break;
      }
      case ArgType::F64: {
        auto v = reader.f64(a.key);
        if (!v) return fail(v.error());
        out[key] = *v;
        break;
      }
      case ArgType::Strings: {
        auto v = reader.strings(a.key);
        if (!v) return fail(v.error());
        out[key] = *v;
        break;
      }
      case ArgType::TrayLabels: {
        auto v = reader.object(a.key);
        if (!v) return fail(v.error());
        Json labels = Json::object();
        for (const char* field : {"open", "showOverlay", "quit", "tooltip"}) {
          auto f = read_string_field(*v, field);
          if (!f) return fail(reader.error(a.key, f.error()));
          labels[field] = *f;
        }
        out[key] = labels;
        break;
      }
      case ArgType::OptString: {
        auto v = reader.opt_string(a.key);
        if (!v) return fail(v.error());
        out[key] = *v ? Json(**v) : Json(nullptr);
        break;
      }
      case ArgType::OptU64: {
        auto v = reader.opt_u64(a.key);
        if (!v) return fail(v.error());
        out[key] = *v ? Json(**v) : Json(nullptr);
        break;
      }
      case ArgType::OptF64: {
        auto v = reader.opt_f64(a.key);
        if (!v) return fail(v.error());
        out[key] = *v ? Json(**v) : Json(nullptr);
        break;
      }
    }
  }
  return ArgValues(std::move(out));
}

namespace {
CommandResult run_body(const Body& body, const CommandContext& ctx, const ArgValues& values) {
  try {
    return body(ctx, values);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the command ended abnormally");
  }
}

// Reads the arguments, runs the body and answers, on the calling thread.
void answer(const CommandSpec& spec, const BodyTable::Entry* entry, const Json& args, const CommandContext& ctx,
            const fw::Responder& respond) {
  auto values = read_arguments(spec, args);
  if (!values) {
    respond(fail(values.error()));
  } else if (!entry) {
    respond(fail(kNotYetAvailable));
  } else {
    respond(run_body(entry->body, ctx, *values));
  }
}
}  // namespace

bool Dispatcher::invoke(std::string_view name, const Json& args, CommandContext ctx, fw::Responder respond) const {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  const BodyTable::Entry* entry = bodies_.find(spec->name);
  bool blocking = spec->kind == CommandKind::Blocking || (entry && entry->runs == Runs::OnBlockingPool);
  if (blocking) {
    // Straight onto the blocking pool: no worker is taken while the body waits.
    TaskRuntime::global().spawn_blocking([spec, entry, args, ctx, respond] { answer(*spec, entry, args, ctx, respond); });
  } else if (spec->kind == CommandKind::Async) {
    TaskRuntime::global().spawn([spec, entry, args, ctx, respond] { answer(*spec, entry, args, ctx, respond); });
  } else {
    answer(*spec, entry, args, ctx, respond);
  }
  return true;
}

}  // namespace parlune::lib
