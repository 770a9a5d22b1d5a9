#pragma once
// Helpers for tests that run on the private desktop: child processes stopped by their id, xclip as
// another program's clipboard, and the paste target.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace desktop_test {

using namespace std::chrono_literals;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A child process; stopped by its id when the object goes.
class Child {
 public:
  Child() = default;
  // Starts argv; standard output into `output_file` when given.
  explicit Child(const std::vector<std::string>& argv, const std::string& output_file = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.empty() ? "/dev/null" : output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Child& operator=(Child&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end and answers its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A temporary folder for one test.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/parlune-x11-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Another program owning the clipboard: xclip in the foreground, serving `data` as `target`.
inline Child own_clipboard_with_xclip(const Scratch& scratch, const std::string& data,
                                      const std::string& target = "UTF8_STRING") {
  static int counter = 0;
  auto file = scratch / ("clip-" + std::to_string(++counter));
  write_file(file, data);
  Child xclip({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
  // Ready once the clipboard answers with the data.
  wait_until([&] { return output_of("xclip -selection clipboard -o -t " + target + " 2>/dev/null") == data; });
  return xclip;
}

inline std::string clipboard_as(const std::string& target = "UTF8_STRING") {
  return output_of("timeout 5 xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

// Nothing owns the clipboard any more once its last owner is gone.
inline void clear_clipboard(const Scratch& scratch) {
  Child owner = own_clipboard_with_xclip(scratch, "clear");
  owner.stop();
}

#ifdef PASTE_TARGET_PATH
// The paste target: a GTK text view whose buffer is mirrored into a file.
struct PasteTarget {
  PasteTarget(const Scratch& scratch, const std::string& name) : out(scratch / (name + ".txt")) {
    process = Child({PASTE_TARGET_PATH, "--out", out.string(), "--title", name});
    auto id_file = out.string() + ".window";
    wait_until([&] { return !read_file(id_file).empty(); }, 10s);
    std::string id = read_file(id_file);
    window = id.empty() ? 0 : std::stoull(id);
  }
  std::string text() const { return read_file(out); }
  std::filesystem::path out;
  Child process;
  std::uint64_t window = 0;
};
#endif

}  // namespace desktop_test
