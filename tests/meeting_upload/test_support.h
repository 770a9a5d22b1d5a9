#pragma once
// Helpers of the meeting upload tests: files of a given size and captured stderr.
#include <fcntl.h>
#include <sys/stat.h>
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

#include "support/child_process.h"

namespace upload_test {

namespace fs = std::filesystem;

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

// Programs run to their end (argv list, no shell): the tests' one spawner.
using parlune::test::run_program;

}  // namespace upload_test
