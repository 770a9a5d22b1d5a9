#pragma once
// Helpers for tests that run on the private desktop: xclip as another program's clipboard, and the
// paste target (child processes, folders and waits come from tests/support).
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

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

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

using parlune::test::ChildProcess;
using parlune::test::shell_output;
using parlune::test::TempFolder;
using parlune::test::wait_until;
using Child = ChildProcess;

// Options for a child on the desktop: its output into `output_file` (or nowhere), its errors dropped.
inline parlune::test::ChildOptions quiet(const std::string& output_file = "") {
  parlune::test::ChildOptions options;
  options.files = {{1, output_file.empty() ? "/dev/null" : output_file}, {2, "/dev/null"}};
  return options;
}

// Another program owning the clipboard: xclip in the foreground, serving `data` as `target`.
inline Child own_clipboard_with_xclip(const TempFolder& scratch, const std::string& data,
                                      const std::string& target = "UTF8_STRING") {
  static int counter = 0;
  auto file = scratch / ("clip-" + std::to_string(++counter));
  write_file(file, data);
  Child xclip({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()}, quiet());
  // Ready once the clipboard answers with the data.
  wait_until([&] { return shell_output("xclip -selection clipboard -o -t " + target + " 2>/dev/null") == data; });
  return xclip;
}

inline std::string clipboard_as(const std::string& target = "UTF8_STRING") {
  return shell_output("timeout 5 xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

// Nothing owns the clipboard any more once its last owner is gone.
inline void clear_clipboard(const TempFolder& scratch) {
  Child owner = own_clipboard_with_xclip(scratch, "clear");
  owner.stop();
}

#ifdef PASTE_TARGET_PATH
// The paste target: a GTK text view whose buffer is mirrored into a file.
struct PasteTarget {
  PasteTarget(const TempFolder& scratch, const std::string& name) : out(scratch / (name + ".txt")) {
    process = Child({PASTE_TARGET_PATH, "--out", out.string(), "--title", name}, quiet());
    auto id_file = out.string() + ".window";
    wait_until([&] { return !read_file(id_file).empty(); });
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
