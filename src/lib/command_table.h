#pragma once
// The program's own commands: names, how each runs, and its arguments in reading order.
#include <span>
#include <string_view>
#include <vector>

namespace parlune::lib {

enum class CommandKind { Sync, Async, Blocking };

enum class ArgType {
  String,
  Bool,
  U64,
  F64,
  Strings,
  TrayLabels,
  OptString,
  OptU64,
  OptF64,
  // Supplied by the framework, never read from JSON.
  App,
  Window,
  State,
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // in reading order, supplied ones included
};

// All 37 commands.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

bool is_supplied(ArgType type);
std::string_view kind_name(CommandKind kind);
std::string_view type_name(ArgType type);

}  // namespace parlune::lib
