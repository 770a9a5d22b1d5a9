#pragma once
// Typed reading of a command's JSON arguments. The first missing or mistyped argument ends the
// command with one error text that names the key and the command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace parlune {

class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<uint64_t> u64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;
  Result<Json> object(std::string_view key) const;

  // Optional arguments: absent and null both mean "not given".
  Result<std::optional<std::string>> opt_string(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<std::optional<uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;

  // The argument error for `key` with the reader's own text.
  std::string error(std::string_view key, std::string_view text) const;
  std::string_view command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string mistyped(std::string_view key, const Json& value, std::string_view expected) const;

  std::string command_;
  const Json& args_;
};

// The reader's text for a value of the wrong type: "invalid type: string \"x\", expected u64".
std::string json_type_error(const Json& value, std::string_view expected);

// Field readers for records nested inside an argument (for example tray labels).
Result<std::string> read_string_field(const Json& record, std::string_view key);

}  // namespace parlune
