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
    // "%" is a field code, so doubled; then the rules of a string value.
    std::string literal;
    for (char c : quoted) literal += c == '%' ? std::string("%%") : std::string(1, c);
    out += desktop_value_escape(literal);
  }
  return out;
}

std::string desktop_value_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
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
  return out;
}

Result<ExecProgram> desktop_exec_program(std::string_view value) {
  // First the string value's escapes, then the Exec quoting, then "%%" back to "%".
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    char c = value[++i];
    text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::string program;
  size_t i = 0;
  if (!text.empty() && text[0] == '"') {
    for (i = 1; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      program += text[i];
    }
    if (i == text.size()) return fail("the Exec line has an unclosed quote");
    ++i;
  } else {
    i = text.find_first_of(" \t");
    if (i == std::string::npos) i = text.size();
    program = text.substr(0, i);
  }
  if (program.empty()) return fail("the Exec line names no program");
  std::string unpercent;
  for (size_t k = 0; k < program.size(); ++k) {
    unpercent += program[k];
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  return ExecProgram{unpercent, text.substr(i)};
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
