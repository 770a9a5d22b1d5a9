#pragma once
// Starting the program again in place of this process: the arguments it is started with, and the
// exec itself with a way back when the new program cannot be started.
#include <functional>
#include <string>
#include <vector>

namespace parlune {

// `args` (argv[0] first) for a new start of `program`: argv[0] becomes `program`, and links of the
// given schemes ("parlune:...", compared case-insensitively) are dropped, as they were handled by the
// run that ends now.
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& args, const std::vector<std::string>& schemes,
                                            const std::string& program);

// Execs `program` with `args`. When that fails, runs `on_failure` (when set) and execs `fallback`
// with the same arguments after argv[0]. Returns only when both fail.
void exec_relaunch(const std::string& program, const std::vector<std::string>& args,
                   const std::function<void()>& on_failure, const std::string& fallback);

}  // namespace parlune
