#pragma once
// The embedded front end: a read-only table from absolute path to Brotli-compressed bytes, the
// resolver that maps a requested path to an entry, and the content type of each entry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::config {

struct EmbeddedAsset {
  std::string_view path;  // absolute, starts with "/"
  std::span<const uint8_t> compressed;
  size_t size;  // bytes once decompressed
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<EmbeddedAsset> entries);
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;
  ~AssetTable();

  // Index of the entry with exactly this path, or -1.
  int find(std::string_view path) const;
  size_t count() const { return entries_.size(); }
  const EmbeddedAsset& entry(size_t index) const { return entries_[index]; }
  // The decompressed bytes of an entry; decompressed once, on first use, then kept.
  const std::string& bytes(size_t index) const;

  // The resolver: strips a trailing "/", tries the path, then path + ".html", then
  // path + "/index.html", and falls back to "/index.html". Answers -1 only when even the page is
  // missing from the table.
  int resolve(std::string_view path) const;

 private:
  struct Cache;
  std::vector<EmbeddedAsset> entries_;
  std::unique_ptr<Cache[]> cache_;
};

// Content type by the file's extension ("text/html" for ".html", ...).
std::string_view content_type_for(std::string_view path);
bool is_html(std::string_view path);

// The table linked into this executable (the front end's build, or a fixture page for tests).
const AssetTable& embedded_assets();

}  // namespace parlune::config
