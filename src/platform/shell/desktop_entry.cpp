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
      // The packaged program name is the first word; what follows (the field codes) stays.
      std::string_view value = line.substr(5);
      size_t word_end = value.find_first_of(" \t\n");
      std::string_view rest = word_end == std::string_view::npos ? std::string_view() : value.substr(word_end);
      out += "Exec=";
      out += desktop_exec({program});
      out += rest;
      if (rest.empty() && end != std::string_view::npos) out += '\n';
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
