// Time from inject_text to the text appearing in the target, beside `xdotool type` of the same text
// into the same target, and beside the fixed waits of the insertion path. Runs on a desktop (DISPLAY).
//
//   insertion_bench PASTE_TARGET [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_support.h"
#include "insertion/insertion_target.h"
#include "insertion/text_insertion.h"
#include "platform/x11/x11_desktop.h"

using namespace desktop_test;
using namespace parlune;
using Millis = std::chrono::duration<double, std::milli>;

namespace {

const std::string kText = "Grüße — 😀 line1\nline2";

struct Figures {
  double median = 0, p95 = 0;
  int missed = 0;
};

Figures figures(std::vector<double> samples, int missed) {
  Figures f;
  f.missed = missed;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  f.median = samples[samples.size() / 2];
  f.p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  return f;
}

// Runs `insert` and measures until the target's buffer has grown by exactly the text.
template <typename Insert>
Figures measure(const std::filesystem::path& buffer, const std::string& text, int runs, Insert insert,
                const std::function<void()>& between) {
  std::vector<double> samples;
  int missed = 0;
  for (int i = 0; i < runs; ++i) {
    between();
    std::string before = read_file(buffer);
    std::string expected = before + text;
    auto start = std::chrono::steady_clock::now();
    insert();
    bool arrived = false;
    auto deadline = start + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(buffer) == expected) {
        arrived = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (arrived) samples.push_back(Millis(std::chrono::steady_clock::now() - start).count());
    else ++missed;
  }
  return figures(samples, missed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: insertion_bench PASTE_TARGET [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  auto windows = platform::open_x11_window_system();
  auto keys = platform::open_x11_key_state();
  auto clipboard = platform::open_x11_clipboard();
  if (!windows || !keys || !clipboard) {
    std::fprintf(stderr, "insertion_bench: no X display\n");
    return 1;
  }
  auto keyboard = platform::x11_keyboard_factory();
  InsertionGate gate;
  InsertionServices services{**windows, **keys, *keyboard, **clipboard, system_wait_clock(), gate};

  Scratch scratch;
  Child target({argv[1], "--out", (scratch / "buffer.txt").string(), "--title", "bench target"});
  auto id_file = (scratch / "buffer.txt").string() + ".window";
  wait_until([&] { return !read_file(id_file).empty(); }, 10s);
  std::string id = read_file(id_file);
  std::uint64_t window = id.empty() ? 0 : std::stoull(id);
  if (!wait_until([&] { return (*windows)->active_window() == window; })) {
    std::fprintf(stderr, "insertion_bench: the target did not become active\n");
    return 1;
  }
  InsertionTarget remembered;
  (void)remember_insertion_target(remembered, **windows);

  // Nothing owns the clipboard before each paste, so no restore holds the gate between runs.
  auto no_owner = [&] {
    gate.acquire(8000ms);
    clear_clipboard(scratch);
  };
  Figures ours = measure(scratch / "buffer.txt", kText, runs, [&] { (void)inject_text(kText, remembered, services); }, no_owner);
  // The typing path: the clipboard holds only a format that cannot be put back.
  Figures typed;
  {
    Child opaque = own_clipboard_with_xclip(scratch, "opaque", "application/x-parlune-bench");
    typed = measure(scratch / "buffer.txt", kText, runs, [&] { (void)inject_text(kText, remembered, services); },
                    [] {});
  }
  // xdotool types the line break as a key the text view ignores; its text arrives without it.
  std::string without_break = kText;
  std::erase(without_break, '\n');
  Figures xdotool = measure(
      scratch / "buffer.txt", without_break, runs,
      [&] {
        Child tool({"xdotool", "type", kText});  // XTest into the focused target
        while (tool.running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      },
      [] {});
  gate.acquire(8000ms);

  const double fixed = std::chrono::duration<double, std::milli>(PASTE_DELAY).count();
  std::printf("insertion: %d runs of \"line1\\nline2\" with umlauts, a dash and an emoji (%zu bytes)\n", runs, kText.size());
  std::printf("  inject_text to text in target   median %7.1f ms   p95 %7.1f ms   missed %d\n", ours.median, ours.p95, ours.missed);
  std::printf("  inject_text typing path (30 ms pause after each keymap change)\n");
  std::printf("                                  median %7.1f ms   p95 %7.1f ms   missed %d\n", typed.median, typed.p95,
              typed.missed);
  std::printf("  xdotool type (its defaults; arrives without the line break)\n");
  std::printf("                                  median %7.1f ms   p95 %7.1f ms   missed %d\n", xdotool.median,
              xdotool.p95, xdotool.missed);
  std::printf("  fixed waits in this path        %7.1f ms (pause before Ctrl+V; the target is already in front)\n", fixed);
  std::printf("  our time beyond the fixed waits median %7.1f ms   p95 %7.1f ms\n", ours.median - fixed, ours.p95 - fixed);
  if (xdotool.median > 0) {
    std::printf("  ratio inject_text / xdotool     median %7.2f      p95 %7.2f\n", ours.median / xdotool.median,
                ours.p95 / xdotool.p95);
    std::printf("  ratio typing path / xdotool     median %7.2f      p95 %7.2f\n", typed.median / xdotool.median,
                typed.p95 / xdotool.p95);
  }
  std::printf("  (missed: the text had not arrived exactly after 3 s)\n");
  return 0;
}
