#include "insertion/copy_text.h"

namespace parlune {
CommandResult copy_text(std::string text, platform::Clipboard& clipboard) {
  auto written = clipboard.write_text(std::move(text), false);
  if (!written) return fail(written.error().text);
  return Json(nullptr);
}
}  // namespace parlune
