/*
 * Prepares the arguments for a restart and replaces the process image. `relaunch_arguments`
 * filters out handled links, and `exec_relaunch` tries the new program, then the fallback.
 */
#include "common/relaunch.h"

#include <unistd.h>

#include <cctype>

namespace parlune {
namespace {

bool is_link_of(const std::string& arg, const std::vector<std::string>& schemes) {
  // Only the text before the first colon is compared: "PARLUNE:x" has it at index 7 and matches
  // the seven-letter scheme "parlune".
  auto colon = arg.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (const auto& s : schemes) {
    if (s.size() != colon) continue;
    bool same = true;
    for (size_t i = 0; i < colon && same; ++i)
      same = std::tolower(static_cast<unsigned char>(arg[i])) == std::tolower(static_cast<unsigned char>(s[i]));
    if (same) return true;
  }
  return false;
}

// Takes `args` by value because argv needs writable strings. The pointers lead into `args`, so it
// must not change once they are collected. Returning at all means the exec failed.
void exec_with(const std::string& program, std::vector<std::string> args) {
  if (args.empty()) args.push_back(program);
  args[0] = program;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
}

}  // namespace

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& args, const std::vector<std::string>& schemes,
                                            const std::string& program) {
  std::vector<std::string> out{program};
  for (size_t i = 1; i < args.size(); ++i)
    if (!is_link_of(args[i], schemes)) out.push_back(args[i]);
  return out;
}

void exec_relaunch(const std::string& program, const std::vector<std::string>& args,
                   const std::function<void()>& on_failure, const std::string& fallback) {
  exec_with(program, args);
  // Reached only after a failed exec, since a successful one never returns.
  if (on_failure) on_failure();
  exec_with(fallback, args);
}

}  // namespace parlune
