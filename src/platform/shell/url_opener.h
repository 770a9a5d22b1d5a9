#pragma once
// Opening addresses with the desktop's default handler, and showing a file in the file manager.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::shell {

// Checks an address before it is opened: it must parse as an absolute URI, contain no control
// characters and match one of the patterns (a trailing "*" matches any rest); the scheme is compared
// in lower case. Answers the address to open, or the refusal text.
Result<std::string> check_openable_url(std::string_view url, const std::vector<std::string>& scope);

// Launches the default handler of the address (no shell involved).
Result<void> launch_default_handler(const std::string& url);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1.ShowItems), else opens the
// folder that holds it.
Result<void> reveal_item(const std::string& path);

}  // namespace parlune::shell
