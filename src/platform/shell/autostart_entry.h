#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace parlune::shell {

// The autostart folder: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
Result<std::filesystem::path> autostart_folder();

// The Exec value for a command line, quoted and escaped by the Desktop Entry rules.
std::string desktop_exec(const std::vector<std::string>& argv);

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
