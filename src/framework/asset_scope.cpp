#include "framework/asset_scope.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace parlune::fw {
namespace fs = std::filesystem;

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int v = 0;
      auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
      if (ec != std::errc() || p != text.data() + i + 3) return std::nullopt;
      c = static_cast<char>(v);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view spec = header.substr(prefix.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  ByteRange r;
  if (a.find_first_not_of(' ') == std::string_view::npos) {
    auto suffix = number(b);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return r;
    uint64_t n = std::min(*suffix, size);
    return ByteRange{true, size - n, n};
  }
  auto start = number(a);
  if (!start) return std::nullopt;
  uint64_t end = size == 0 ? 0 : size - 1;
  if (b.find_first_not_of(' ') != std::string_view::npos) {
    auto e = number(b);
    if (!e || *e < *start) return std::nullopt;
    end = std::min(*e, end);
  }
  if (*start >= size) return r;
  return ByteRange{true, *start, end - *start + 1};
}

namespace {
std::string media_type(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mp4" || ext == ".m4a") return "audio/mp4";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".webm") return "audio/webm";
  if (ext == ".mp3") return "audio/mpeg";
  return "application/octet-stream";
}

std::optional<fs::path> real(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  fs::path out(r);
  std::free(r);
  return out;
}
}  // namespace

AssetAnswer answer_asset_request(std::string_view url_path, const std::optional<std::string>& range_header,
                                 const fs::path& scope_dir) {
  AssetAnswer a;
  auto decoded = percent_decode(url_path);
  if (!decoded) return a;
  std::string path = *decoded;
  // "/" + "/home/..." when the absolute path was encoded as one segment.
  if (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
  if (path.empty() || path[0] != '/') return a;
  auto scope = real(scope_dir);
  if (!scope) return a;
  auto file = real(path);
  if (!file) {
    // A missing file that would lie inside the folder is "not found"; anything else is refused.
    fs::path lexical = fs::path(path).lexically_normal();
    a.status = lexical.parent_path() == *scope || lexical.parent_path() == scope_dir.lexically_normal() ? 404 : 403;
    return a;
  }
  if (file->parent_path() != *scope) return a;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return a;
  a.file = *file;
  a.file_size = static_cast<uint64_t>(st.st_size);
  a.content_type = media_type(*file);
  a.headers.emplace_back("Accept-Ranges", "bytes");
  std::optional<ByteRange> range;
  if (range_header) range = parse_range(*range_header, a.file_size);
  if (range && !range->satisfiable) {
    a.status = 416;
    a.headers.emplace_back("Content-Range", fmt::format("bytes */{}", a.file_size));
    return a;
  }
  if (range) {
    a.status = 206;
    a.offset = range->start;
    a.length = range->length;
    a.headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", a.offset, a.offset + a.length - 1, a.file_size));
  } else {
    a.status = 200;
    a.offset = 0;
    a.length = a.file_size;
  }
  a.headers.emplace_back("Content-Length", std::to_string(a.length));
  return a;
}

}  // namespace parlune::fw
