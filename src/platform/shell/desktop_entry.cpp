#include "platform/shell/desktop_entry.h"

#include "platform/shell/autostart_entry.h"

namespace parlune::shell {

Result<std::string> desktop_entry_for(std::string_view packaged_entry, const std::string& program) {
  std::string out;
  bool replaced = false;
  size_t pos = 0;
  while (pos < packaged_entry.size()) {
    size_t end = packaged_entry.find('\n', pos);
    size_t next = end == std::string_view::npos ? packaged_entry.size() : end + 1;
    std::string_view line = packaged_entry.substr(pos, next - pos);
    if (!replaced && line.starts_with("Exec=")) {
      // The program is the first argument; what follows (the field codes) stays.
      std::string_view value = line.substr(5, line.size() - 5 - (end == std::string_view::npos ? 0 : 1));
      auto exec = desktop_exec_program(value);
      if (!exec) return fail("the desktop entry's Exec line cannot be read: " + exec.error());
      out += "Exec=" + desktop_exec({program}) + desktop_value_escape(exec->rest);
      if (end != std::string_view::npos) out += '\n';
      replaced = true;
    } else {
      out += line;
    }
    pos = next;
  }
  if (!replaced) return fail("the packaged desktop entry has no Exec line");
  return out;
}

}  // namespace parlune::shell
