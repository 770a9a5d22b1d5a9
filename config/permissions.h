#pragma once
// Which framework and plugin commands ("plugin:<group>|<command>") a page may call. Own commands (no
// "plugin:" prefix) are not gated by the table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::config {

struct PermissionGrant {
  std::vector<std::string> window_labels;  // exact labels
  bool local_only = true;                  // pages served by the program itself
};

class PermissionTable {
 public:
  // The program's table: every allowed key granted to "main" and "overlay", local content only.
  static const PermissionTable& standard();

  // Checks a call. Answers nothing when allowed, else the refusal text.
  std::optional<std::string> check(std::string_view key, std::string_view window_label, bool local_content) const;

  const std::vector<std::string>& allowed_keys() const { return keys_; }
  // The opener's URL patterns ("mailto:*", ...), a "*" at the end matching any rest.
  const std::vector<std::string>& opener_scope() const { return opener_scope_; }

 private:
  PermissionTable();
  std::vector<std::string> keys_;
  PermissionGrant grant_;
  std::vector<std::string> opener_scope_;
};

// True when `url` matches one of the patterns (a trailing "*" matches any rest, else exact).
bool matches_scope(const std::vector<std::string>& patterns, std::string_view url);

}  // namespace parlune::config
