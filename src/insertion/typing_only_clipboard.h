#pragma once
// The clipboard of a road that has none: it reads as holding data that cannot be put back, so an
// insertion types its text instead of pasting, and nothing is ever written.
#include "platform/desktop.h"

namespace parlune {

class TypingOnlyClipboard final : public platform::Clipboard {
 public:
  platform::ClipboardRead<std::string> read_text() override { return std::unexpected(unusable()); }
  platform::ClipboardRead<platform::ClipboardImage> read_image() override { return std::unexpected(unusable()); }
  std::size_t count_formats() override { return 1; }
  std::expected<platform::ClipboardContentId, platform::ClipboardError> write_text(std::string, bool) override {
    return std::unexpected(unusable());
  }
  std::expected<platform::ClipboardContentId, platform::ClipboardError> write_image(platform::ClipboardImage) override {
    return std::unexpected(unusable());
  }
  void watch_paste(platform::ClipboardContentId, platform::WindowId) override {}
  platform::PasteFetch wait_pasted(platform::ClipboardContentId, std::chrono::milliseconds,
                                   std::chrono::steady_clock::time_point) override {
    return platform::PasteFetch::NoAnswer;
  }
  bool hand_over(std::chrono::milliseconds) override { return false; }

 private:
  static platform::ClipboardError unusable() { return {false, "This desktop does not share its clipboard.", false}; }
};

}  // namespace parlune
