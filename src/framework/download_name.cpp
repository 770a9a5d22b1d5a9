// Download file names and places; see download_name.h.
#include "framework/download_name.h"

#include <glib.h>

namespace parlune::fw {

namespace {

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
std::string cut_utf8(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// "notes.md" -> {"notes", ".md"}; a name without a dot after its first character has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string fit(const std::string& stem, const std::string& suffix, const std::string& extension) {
  // an extension longer than the room would leave no stem: it is then cut like the rest
  if (extension.size() + suffix.size() >= kMaxFileNameBytes) return cut_utf8(stem + suffix + extension, kMaxFileNameBytes);
  return cut_utf8(stem, kMaxFileNameBytes - suffix.size() - extension.size()) + suffix + extension;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '-' : c;
  }
  size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? "" : name.substr(first);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  auto [stem, extension] = split_extension(name);
  return fit(stem, "", extension);
}

std::optional<std::filesystem::path> free_download_path(
    const std::filesystem::path& folder, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& taken) {
  std::string safe = safe_download_name(name);
  std::filesystem::path path = folder / safe;
  if (!taken(path)) return path;
  auto [stem, extension] = split_extension(safe);
  for (unsigned n = 1; n <= 9999; ++n) {
    path = folder / fit(stem, " (" + std::to_string(n) + ")", extension);
    if (!taken(path)) return path;
  }
  return std::nullopt;
}

std::filesystem::path user_download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace parlune::fw
