#include "platform/shell/autostart_entry.h"

#include <cstdlib>
#include <fmt/format.h>

#include "common/paths.h"
#include "common/safe_file.h"

namespace parlune::shell {

Result<std::filesystem::path> autostart_folder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "autostart";
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail("could not determine the home directory");
  return std::filesystem::path(home) / ".config" / "autostart";
}

std::string desktop_exec(const std::vector<std::string>& argv) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    std::string quoted;
    bool needs = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    if (needs) {
      quoted += '"';
      for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
      }
      quoted += '"';
    } else {
      quoted = arg;
    }
    // Then the rules of a string value: "%" is a field code, so doubled; "\" escaped; line breaks escaped.
    for (char c : quoted) {
      if (c == '%') {
        out += "%%";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
  }
  return out;
}

Result<std::filesystem::path> AutostartEntry::path() const {
  auto folder = autostart_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / (identifier + ".desktop");
}

Result<bool> AutostartEntry::is_enabled() const {
  auto p = path();
  if (!p) return std::unexpected(p.error());
  std::error_code ec;
  return std::filesystem::is_regular_file(*p, ec);
}

Result<void> AutostartEntry::enable() const {
  auto p = path();
  if (!p) return std::unexpected(p.error());
  std::error_code ec;
  std::filesystem::create_directories(p->parent_path(), ec);
  if (ec) return fail(ec.message());
  std::string text = fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\nX-GNOME-Autostart-enabled=true\n",
      name, desktop_exec(command));
  return write_file_atomic(*p, text);
}

Result<void> AutostartEntry::disable() const {
  auto p = path();
  if (!p) return std::unexpected(p.error());
  std::error_code ec;
  std::filesystem::remove(*p, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace parlune::shell
