#pragma once
// Helpers of the meeting upload tests: temporary folders, files of a given size, captured stderr and
// child processes started and stopped by their pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace upload_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

// A file of `size` bytes that takes no disk space beyond `head`.
inline void write_sparse(const fs::path& path, uint64_t size, const std::string& head = {}) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("open failed");
  if (!head.empty() && ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
    throw std::runtime_error("write failed");
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate failed");
  ::close(fd);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `f` with standard error written to a file, and answers what it wrote.
inline std::string capture_stderr(const std::function<void()>& f) {
  std::fflush(stderr);
  char name[] = "/tmp/parlune-stderr-XXXXXX";
  int fd = ::mkstemp(name);
  int saved = ::dup(2);
  ::dup2(fd, 2);
  try {
    f();
  } catch (...) {
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    ::unlink(name);
    throw;
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  std::string text = read_file(name);
  ::unlink(name);
  return text;
}

// Runs a program (argv list, no shell) and answers its exit status and standard output.
inline int run_program(const std::vector<std::string>& argv, std::string* out = nullptr) {
  fs::path out_file = fs::temp_directory_path() / ("parlune-run-" + std::to_string(::getpid()) + ".out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = read_file(out_file);
  fs::remove(out_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace upload_test
