#pragma once
// The asset:// protocol's decisions, apart from the web view: which local file a request names,
// whether it lies inside the allowed folder, and which byte range to answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlune::fw {

struct AssetAnswer {
  int status = 403;  // 200, 206, 403 (refused), 404 (missing), 416 (range not satisfiable)
  std::filesystem::path file;  // the resolved file when 200/206
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t file_size = 0;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Percent-decodes a URL path; nothing when it is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// `url_path` is the path of an asset:// URL ("/%2Fhome%2F...%2Fplayback%2Fx.wav", the absolute file
// path percent-encoded after the first "/"). Only regular files directly inside `scope_dir` are
// served, judged after symlinks and ".." are resolved.
AssetAnswer answer_asset_request(std::string_view url_path, const std::optional<std::string>& range_header,
                                 const std::filesystem::path& scope_dir);

// Parses a single "bytes=a-b" range against a size; nothing when absent or not a single range,
// {0,0} with ok=false when unsatisfiable.
struct ByteRange {
  bool satisfiable = false;
  uint64_t start = 0, length = 0;
};
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size);

}  // namespace parlune::fw
