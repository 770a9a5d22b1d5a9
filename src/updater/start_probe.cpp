/*
 * Runs the launcher once as a child process and polls it until it exits or the ceiling passes.
 * Only a normal exit with code 0 gives true; a failed spawn, another code or death by a signal
 * gives false.
 */
#include "updater/start_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

extern char** environ;

namespace parlune::updater {

bool launcher_starts(const std::filesystem::path& launcher, std::chrono::milliseconds ceiling) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null on all three streams, the child cannot wait for input or write into this
  // program's output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = launcher.string();
  std::string flag = "--version";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  const auto end = std::chrono::steady_clock::now() + ceiling;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    // SIGKILL cannot be caught, so the blocking wait that follows ends soon and leaves no zombie.
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace parlune::updater
