#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::shell {

// The autostart folder: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
Result<std::filesystem::path> autostart_folder();

// The Exec value for a command line, quoted and escaped by the Desktop Entry rules.
std::string desktop_exec(const std::vector<std::string>& argv);

// The escapes of a Desktop Entry string value ("\" and line breaks) for text that is already quoted
// for Exec, field codes included.
std::string desktop_value_escape(std::string_view text);

// The program an Exec value starts (its first argument, unquoted and unescaped: the reverse of
// desktop_exec) and the value's text after it (the other arguments and field codes, with the string
// value's escapes undone).
struct ExecProgram {
  std::string program;
  std::string rest;
};
Result<ExecProgram> desktop_exec_program(std::string_view exec_value);

struct AutostartEntry {
  std::string identifier;
  std::string name;
  std::vector<std::string> command;  // the program and its arguments

  Result<std::filesystem::path> path() const;
  Result<bool> is_enabled() const;
  Result<void> enable() const;
  Result<void> disable() const;
};

}  // namespace parlune::shell
