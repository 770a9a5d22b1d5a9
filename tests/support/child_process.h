#pragma once
// Child processes of a test: started from an argument list (no shell unless asked for), waited for
// and stopped by their process id, never by name.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace parlune::test {

struct ChildOptions {
  // Files the child's descriptors write to (created or truncated): {1, "out.txt"}, {2, "/dev/null"}.
  std::vector<std::pair<int, std::string>> files;
  // Descriptors of this process the child gets under another number: {child's fd, our fd}.
  std::vector<std::pair<int, int>> fds;
  // Descriptors closed in the child (the other ends of its pipes).
  std::vector<int> close;
  // The child's whole environment; empty: this process's.
  std::vector<std::string> environment;
};

// The environment of this process with `name` set to `value`.
inline std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with(name + "=")) continue;
    out.emplace_back(*e);
  }
  out.push_back(name + "=" + value);
  return out;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
    if (argv.empty()) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [fd, file] : options.files) {
      posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    for (const auto& [child_fd, our_fd] : options.fds) posix_spawn_file_actions_adddup2(&actions, our_fd, child_fd);
    for (int fd : options.close) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : options.environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    char** envp = options.environment.empty() ? environ : env.data();
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Still running (false once it has ended; it is then reaped).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Waits for the end; its exit code, or -1 when it did not exit normally (or never started).
  int wait() {
    const int status = wait_status();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits for the end; the wait status (WIFSIGNALED and the like), or -1 when it never started.
  int wait_status() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 ? status : -1;
  }

  // SIGTERM, then SIGKILL when it has not ended within `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2)) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; its exit code (-1 when it could not run or did not exit normally) and,
// when asked for, its standard output. Standard error is dropped unless `keep_stderr`.
inline int run_program(const std::vector<std::string>& argv, std::string* out = nullptr, bool keep_stderr = false) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  ChildOptions options;
  options.fds = {{1, pipe_fds[1]}};
  if (!keep_stderr) options.files = {{2, "/dev/null"}};
  ChildProcess child(argv, options);
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  if (out) *out = std::move(text);
  return child.wait();
}

// The standard output of a shell command line (for pipelines of tools such as xclip or pactl).
inline std::string shell_output(const std::string& command) {
  std::string out;
  (void)run_program({"sh", "-c", command}, &out, /*keep_stderr=*/true);
  return out;
}

}  // namespace parlune::test
