#include "config/assets.h"

#include <brotli/decode.h>

#include <array>
#include <mutex>
#include <utility>

#include "common/log.h"

namespace parlune::config {

struct AssetTable::Cache {
  std::once_flag once;
  std::string bytes;
};

AssetTable::AssetTable(std::vector<EmbeddedAsset> entries)
    : entries_(std::move(entries)), cache_(std::make_unique<Cache[]>(entries_.size())) {}

AssetTable::~AssetTable() = default;

int AssetTable::find(std::string_view path) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].path == path) return static_cast<int>(i);
  }
  return -1;
}

const std::string& AssetTable::bytes(size_t index) const {
  Cache& c = cache_[index];
  std::call_once(c.once, [&] {
    const EmbeddedAsset& e = entries_[index];
    std::string out(e.size, '\0');
    size_t decoded = out.size();
    auto rc = BrotliDecoderDecompress(e.compressed.size(), e.compressed.data(), &decoded,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.size) {
      logf("embedded asset {} could not be decompressed", e.path);
      out.clear();
    }
    c.bytes = std::move(out);
  });
  return c.bytes;
}

int AssetTable::resolve(std::string_view path) const {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) return find("/index.html");
  if (p.front() != '/') p.insert(p.begin(), '/');
  if (int i = find(p); i >= 0) return i;
  if (int i = find(p + ".html"); i >= 0) return i;
  if (int i = find(p + "/index.html"); i >= 0) return i;
  return find("/index.html");
}

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
    {".webmanifest", "application/manifest+json"},
}};

std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}
}  // namespace

std::string_view content_type_for(std::string_view path) {
  std::string_view ext = extension(path);
  for (const auto& [e, type] : kTypes) {
    if (e.size() == ext.size()) {
      bool same = true;
      for (size_t i = 0; i < e.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != e[i]) same = false;
      }
      if (same) return type;
    }
  }
  return "application/octet-stream";
}

bool is_html(std::string_view path) { return content_type_for(path) == "text/html"; }

}  // namespace parlune::config
