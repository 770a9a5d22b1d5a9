#pragma once
// The command dispatcher: picks a command by its exact name, reads its arguments in table order and
// runs its body on the main thread, the async workers or the blocking pool, as the table says.
//
// Plug-in point for command bodies: a feature adds its bodies to a BodyTable in one function of its
// own (for example `register_platform_bodies`); src/app/command_bodies.cpp calls each such function.
// A command without a body answers "This feature is not available in this build yet." after its
// arguments were read.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/events.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/call.h"
#include "lib/command_table.h"

namespace parlune::fw {
class Application;
}

namespace parlune::lib {

inline constexpr const char* kNotYetAvailable = "This feature is not available in this build yet.";

// What the framework supplies to a body: the application (null in unit tests), the calling window
// and the event sender.
struct CommandContext {
  fw::Application* app = nullptr;
  std::string window;
  EventSink* events = nullptr;
};

// The arguments after reading: every JSON argument of the table is present with its type checked;
// an absent or null optional is null.
class ArgValues {
 public:
  explicit ArgValues(Json values) : values_(std::move(values)) {}
  std::string str(std::string_view key) const { return values_.at(std::string(key)).get<std::string>(); }
  bool boolean(std::string_view key) const { return values_.at(std::string(key)).get<bool>(); }
  uint64_t u64(std::string_view key) const { return values_.at(std::string(key)).get<uint64_t>(); }
  double f64(std::string_view key) const { return values_.at(std::string(key)).get<double>(); }
  std::vector<std::string> strings(std::string_view key) const {
    return values_.at(std::string(key)).get<std::vector<std::string>>();
  }
  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  const Json& raw(std::string_view key) const { return values_.at(std::string(key)); }
  const Json& all() const { return values_; }

 private:
  Json values_;
};

using Body = std::function<CommandResult(const CommandContext&, const ArgValues&)>;

// Where a body runs. As a rule its command's kind decides: sync bodies on the main thread, async ones
// on the fixed workers, blocking ones on the growing blocking pool. A body that waits on an outside
// service (the sound server, the file manager, the network) or on long work runs on the blocking
// pool whatever its kind, so it holds neither the main loop nor a worker the short commands need.
enum class Runs { AsItsKind, OnBlockingPool };

class BodyTable {
 public:
  struct Entry {
    Body body;
    Runs runs = Runs::AsItsKind;
  };
  // Sets the body of a command of the table; an unknown name is a programming error (logged, ignored).
  void set(std::string_view name, Body body, Runs runs = Runs::AsItsKind);
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> bodies_;
};

// Reads the arguments of `spec` from `args` in table order; the first missing or mistyped one is
// answered with the bridge's argument error.
Result<ArgValues> read_arguments(const CommandSpec& spec, const Json& args);

class Dispatcher {
 public:
  explicit Dispatcher(BodyTable bodies) : bodies_(std::move(bodies)) {}
  // Answers false for an unknown name (the framework then answers its not-found error); otherwise
  // takes the call and answers through `respond`, now (sync) or later.
  bool invoke(std::string_view name, const Json& args, CommandContext ctx, fw::Responder respond) const;

 private:
  BodyTable bodies_;
};

}  // namespace parlune::lib
